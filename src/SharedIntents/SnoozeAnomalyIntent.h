#pragma once

#include <string>
#include <string_view>

#include "SharedIntents/AnomalyEventEntity.h"
#include "SharedIntents/IntentEnvironment.h"
#include "SharedIntents/IntentResult.h"
#include "SharedIntents/SnoozeDuration.h"

namespace quelvaris {

// Snoozes the alerts of one anomaly.
struct SnoozeAnomalyIntent {
  static constexpr std::string_view title = "Snooze Anomaly";
  static constexpr std::string_view targetTitle = "Anomaly";
  static constexpr std::string_view durationTitle = "Duration";
  static constexpr std::string_view dialog = "Snoozed.";

  AnomalyEventEntity target;
  SnoozeDuration duration = SnoozeDuration::oneHour;

  explicit SnoozeAnomalyIntent(AnomalyEventEntity target, SnoozeDuration duration = SnoozeDuration::oneHour)
      : target(std::move(target)), duration(duration) {}
  // The widget's button: a target made from what the card knows (no kind or summary, tier 3, detected `now`).
  SnoozeAnomalyIntent(std::string conditionKey, std::string processName, SnoozeDuration duration, Date now);

  // Queues snoozeCondition with the target's id and the duration's seconds at now.
  IntentResult perform(const IntentEnvironment& environment) const;
};

}  // namespace quelvaris
