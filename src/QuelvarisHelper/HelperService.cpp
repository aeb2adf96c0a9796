/*
 * Forwards each protocol request to PrivilegedSampler, HelperConstants or the exit callback; only
 * sampleAll translates a failure, turning a JsonError from encoding into nullopt.
 */
#include "QuelvarisHelper/HelperService.h"

#include "Collector/ProcessSample.h"
#include "Foundation/Json.h"
#include "Helper/HelperConstants.h"
#include "QuelvarisHelper/PrivilegedSampler.h"

namespace quelvaris {

std::optional<std::string> HelperService::sampleAll() {
  try {
    return ProcessSample::arrayJson(PrivilegedSampler::sampleAll());
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

std::int32_t HelperService::terminate(std::int32_t pid, std::uint64_t expectedStartAbsTime) {
  return PrivilegedSampler::terminate(pid, expectedStartAbsTime);
}

std::string HelperService::version() { return std::string(HelperConstants::version); }

bool HelperService::restartForUpdate() {
  // Answers true at once; the callback ends the program later.
  scheduleExit_();
  return true;
}

}  // namespace quelvaris
