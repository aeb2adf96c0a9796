#pragma once

#include <optional>
#include <string_view>

namespace quelvaris {

// What to do about a fresh detection of a condition the user may have acknowledged or snoozed: alert again (with
// the reason), alert normally because nothing was acknowledged, or stay quiet.
struct ReAlertDecision {
  // Why an acknowledged condition alerts again.
  enum class Reason { materiallyWorse, newInstance, snoozeExpired };
  enum class Case { realert, notAcknowledged, suppress };

  // The reason's string value ("materially_worse", "new_instance", "snooze_expired").
  static std::string_view rawValue(Reason reason);
  // The reason whose string value equals `text` exactly, else nullopt.
  static std::optional<Reason> reasonFromRawValue(std::string_view text);

  static constexpr ReAlertDecision realert(Reason reason) { return ReAlertDecision{Case::realert, reason}; }
  static constexpr ReAlertDecision notAcknowledged() { return ReAlertDecision{Case::notAcknowledged, std::nullopt}; }
  static constexpr ReAlertDecision suppress() { return ReAlertDecision{Case::suppress, std::nullopt}; }

  Case decision = Case::notAcknowledged;
  // Present exactly when `decision` is realert.
  std::optional<Reason> reason;

  bool isRealert() const { return decision == Case::realert; }

  friend bool operator==(const ReAlertDecision&, const ReAlertDecision&) = default;
};

}  // namespace quelvaris
