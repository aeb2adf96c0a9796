#pragma once

#include <functional>

#include "Helper/QuelvarisHelperProtocol.h"

namespace quelvaris {

// The helper's side of the protocol: privileged samples and guarded terminations. Holds no state of its own, so one
// instance serves every connection at once.
class HelperService final : public QuelvarisHelperProtocol {
 public:
  // `scheduleExit` is called once per restartForUpdate request, before its answer is sent; it must return at once
  // and end the program later (the program's own: exit status 0 after 0.2 seconds).
  explicit HelperService(std::function<void()> scheduleExit) : scheduleExit_(std::move(scheduleExit)) {}

  // The compact JSON array of PrivilegedSampler::sampleAll; nullopt when a sample cannot be encoded.
  std::optional<std::string> sampleAll() override;
  // PrivilegedSampler::terminate.
  std::int32_t terminate(std::int32_t pid, std::uint64_t expectedStartAbsTime) override;
  // HelperConstants::version.
  std::string version() override;
  // True, after scheduling the end of the program.
  bool restartForUpdate() override;

 private:
  std::function<void()> scheduleExit_;
};

}  // namespace quelvaris
