#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quelvaris {

// The four operations of the privileged helper, with their wire codes.
enum class HelperOperation : std::uint8_t { sampleAll = 1, terminate = 2, version = 3, restartForUpdate = 4 };

// What the privileged helper offers its host. The helper implements it (HelperService); HelperClient speaks it over
// the helper's socket. Each operation answers exactly once.
class QuelvarisHelperProtocol {
 public:
  virtual ~QuelvarisHelperProtocol() = default;

  // The UTF-8 JSON array of every readable process's sample; nullopt when the helper could not encode them.
  virtual std::optional<std::string> sampleAll() = 0;
  // Terminates `pid` when it is still the process that started at `expectedStartAbsTime` (machine-clock ticks) and
  // the termination guard allows it. The value of a TerminationVerdict; a value outside 0...5 carries no verdict.
  virtual std::int32_t terminate(std::int32_t pid, std::uint64_t expectedStartAbsTime) = 0;
  // The helper's version text.
  virtual std::string version() = 0;
  // Answers true, then the helper ends itself so the service manager can start the new version.
  virtual bool restartForUpdate() = 0;
};

}  // namespace quelvaris
