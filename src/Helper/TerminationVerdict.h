#pragma once

#include <cstdint>
#include <optional>

namespace quelvaris {

// The outcome of a termination request; the values are also the wire form of the terminate reply.
enum class TerminationVerdict : std::int32_t {
  // From the guard: the termination may go ahead. As a reply: the termination signal was delivered.
  allowed = 0,
  // The process id now belongs to a process with another start time.
  identityChanged = 1,
  // No process with that id (or it vanished before the signal).
  noSuchProcess = 2,
  // The system refused the signal.
  notPermitted = 3,
  // The signal failed for any other reason.
  unsupported = 4,
  // The process id is below 2 or the process is on the protected list.
  protectedProcess = 5,
};

namespace termination_verdict {

constexpr std::int32_t rawValue(TerminationVerdict verdict) { return static_cast<std::int32_t>(verdict); }
// The verdict with this value; nullopt for anything outside 0...5.
constexpr std::optional<TerminationVerdict> fromRawValue(std::int32_t value) {
  if (value < 0 || value > 5) return std::nullopt;
  return static_cast<TerminationVerdict>(value);
}

}  // namespace termination_verdict
}  // namespace quelvaris
