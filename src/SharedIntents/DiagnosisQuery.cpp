/*
 * Turns the anomalies AnomalyEventQuery finds into diagnoses: id and tier are copied, the summary
 * becomes what it is, and the suggestion points to the host's guided action.
 */
#include "SharedIntents/DiagnosisQuery.h"

#include "SharedIntents/AnomalyEventQuery.h"

namespace quelvaris::DiagnosisQuery {

std::vector<DiagnosisEntity> entities(const std::vector<std::string>& identifiers,
                                      const IntentEnvironment& environment) {
  std::vector<DiagnosisEntity> diagnoses;
  for (const AnomalyEventEntity& anomaly : AnomalyEventQuery::entities(identifiers, environment)) {
    // The process name and kind are dropped; an empty summary gives an empty title.
    diagnoses.push_back({anomaly.id, anomaly.summary, std::string(DiagnosisEntity::guidedActionText),
                         anomaly.safetyTier});
  }
  return diagnoses;
}

std::vector<DiagnosisEntity> suggestedEntities(const IntentEnvironment& environment) {
  // Collects every anomaly's id and looks each one up again, so the status file is read twice;
  // with no top card both lists are empty.
  std::vector<std::string> identifiers;
  for (const AnomalyEventEntity& anomaly : AnomalyEventQuery::allEntities(environment)) {
    identifiers.push_back(anomaly.id);
  }
  return entities(identifiers, environment);
}

}  // namespace quelvaris::DiagnosisQuery
