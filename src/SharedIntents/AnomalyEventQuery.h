#pragma once

#include <string>
#include <vector>

#include "SharedIntents/AnomalyEventEntity.h"
#include "SharedIntents/IntentEnvironment.h"

// The anomalies the user can choose from: the status file's top card, if any (the active count is not consulted).
namespace quelvaris::AnomalyEventQuery {

// Every anomaly: none without a top card, else the one built from it at the environment's now.
std::vector<AnomalyEventEntity> allEntities(const IntentEnvironment& environment);

// The anomalies whose id is among `identifiers`, in the order of that list.
std::vector<AnomalyEventEntity> entities(const std::vector<std::string>& identifiers,
                                         const IntentEnvironment& environment);

// What the system suggests: every anomaly.
std::vector<AnomalyEventEntity> suggestedEntities(const IntentEnvironment& environment);

}  // namespace quelvaris::AnomalyEventQuery
