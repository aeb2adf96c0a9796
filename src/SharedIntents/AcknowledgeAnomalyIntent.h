#pragma once

#include <string>
#include <string_view>

#include "SharedIntents/AnomalyEventEntity.h"
#include "SharedIntents/IntentEnvironment.h"
#include "SharedIntents/IntentResult.h"

namespace quelvaris {

// Tells the host that an anomaly is normal for this user; it alerts again only if it gets worse.
struct AcknowledgeAnomalyIntent {
  static constexpr std::string_view title = "Mark Normal for Me";
  static constexpr std::string_view targetTitle = "Anomaly";
  static constexpr std::string_view dialog =
      "Marked normal for you. It never mutes \u2014 you'll hear about it again only if it gets worse.";

  AnomalyEventEntity target;

  explicit AcknowledgeAnomalyIntent(AnomalyEventEntity target) : target(std::move(target)) {}
  // The widget's button: a target made from what the card knows (no kind or summary, tier 3, detected `now`).
  AcknowledgeAnomalyIntent(std::string conditionKey, std::string processName, Date now);

  // Queues acknowledge with the target's id as the condition key.
  IntentResult perform(const IntentEnvironment& environment) const;
};

}  // namespace quelvaris
