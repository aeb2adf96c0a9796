/*
 * Builds the anomaly entity from a status file's top card and joins its kind and summary for
 * display.
 */
#include "SharedIntents/AnomalyEventEntity.h"

namespace quelvaris {

AnomalyEventEntity AnomalyEventEntity::fromCard(const SensorStatus::TopCard& card, Date now) {
  return {card.conditionKey, card.processName, card.kind, card.summary, card.safetyTier, now};
}

// With an empty kind and summary, as the widget's buttons leave them, this gives just " — ".
std::string AnomalyEventEntity::subtitle() const { return kind + " \u2014 " + summary; }

}  // namespace quelvaris
