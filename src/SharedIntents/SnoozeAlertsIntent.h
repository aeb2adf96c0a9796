#pragma once

#include <string_view>

#include "SharedIntents/IntentEnvironment.h"
#include "SharedIntents/IntentResult.h"
#include "SharedIntents/SnoozeDuration.h"

namespace quelvaris {

// Snoozes every alert for a while; detection itself keeps running.
struct SnoozeAlertsIntent {
  static constexpr std::string_view title = "Snooze Alerts";
  static constexpr std::string_view durationTitle = "Duration";

  SnoozeDuration duration = SnoozeDuration::oneHour;

  // Queues snoozeAll with the duration's seconds at now; answers "Alerts snoozed for an hour. Detection keeps
  // running." or the same with "for the rest of today".
  IntentResult perform(const IntentEnvironment& environment) const;
};

}  // namespace quelvaris
