/*
 * Offers at most one anomaly, the top card's. Lookups by id and suggestions both go through
 * allEntities, so each call rereads the status file and stamps a fresh now.
 */
#include "SharedIntents/AnomalyEventQuery.h"

#include "SharedIntents/IntentPlumbing.h"

namespace quelvaris::AnomalyEventQuery {

std::vector<AnomalyEventEntity> allEntities(const IntentEnvironment& environment) {
  const SensorStatus status = IntentPlumbing::readStatus(environment);
  // A missing or unreadable status yields the fallback, which has no top card, so the list is
  // empty.
  if (!status.topCard) return {};
  return {AnomalyEventEntity::fromCard(*status.topCard, environment.now())};
}

std::vector<AnomalyEventEntity> entities(const std::vector<std::string>& identifiers,
                                         const IntentEnvironment& environment) {
  const std::vector<AnomalyEventEntity> all = allEntities(environment);
  std::vector<AnomalyEventEntity> found;
  // The outer loop runs over the identifiers to keep the caller's order; a repeated identifier
  // adds the same entity again, and an unknown one adds nothing.
  for (const std::string& identifier : identifiers) {
    for (const AnomalyEventEntity& entity : all) {
      if (entity.id == identifier) found.push_back(entity);
    }
  }
  return found;
}

std::vector<AnomalyEventEntity> suggestedEntities(const IntentEnvironment& environment) {
  return allEntities(environment);
}

}  // namespace quelvaris::AnomalyEventQuery
