#pragma once

#include <string>
#include <vector>

#include "SharedIntents/DiagnosisEntity.h"
#include "SharedIntents/IntentEnvironment.h"

// Diagnoses of the anomalies AnomalyEventQuery offers, one per anomaly with the same id.
namespace quelvaris::DiagnosisQuery {

// The anomalies with these ids (in the order of the list), each as a diagnosis: the summary as what it is and the
// pointer to the host's guided action as the suggestion.
std::vector<DiagnosisEntity> entities(const std::vector<std::string>& identifiers,
                                      const IntentEnvironment& environment);

// The diagnoses of every anomaly.
std::vector<DiagnosisEntity> suggestedEntities(const IntentEnvironment& environment);

}  // namespace quelvaris::DiagnosisQuery
