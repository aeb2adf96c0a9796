/*
 * Converts each re-alert reason to its stored string and back, using one table for both
 * directions.
 */
#include "Detection/ReAlertDecision.h"

#include <array>
#include <utility>

namespace quelvaris {
namespace {

constexpr std::array<std::pair<ReAlertDecision::Reason, std::string_view>, 3> kReasons{{
    {ReAlertDecision::Reason::materiallyWorse, "materially_worse"},
    {ReAlertDecision::Reason::newInstance, "new_instance"},
    {ReAlertDecision::Reason::snoozeExpired, "snooze_expired"},
}};

}  // namespace

// Indexes the table by the enum's value, so its rows must stay in enumerator order.
std::string_view ReAlertDecision::rawValue(Reason reason) { return kReasons[static_cast<std::size_t>(reason)].second; }

// A linear search over the three rows; matching is exact and case-sensitive.
std::optional<ReAlertDecision::Reason> ReAlertDecision::reasonFromRawValue(std::string_view text) {
  for (const auto& [reason, value] : kReasons) {
    if (value == text) return reason;
  }
  return std::nullopt;
}

}  // namespace quelvaris
