#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Collector/SystemSignals.h"
#include "Detection/Anomaly.h"
#include "Detection/Confidence.h"

// Scores a batch of fresh anomalies from their own kind, the other evidence in the batch, their distance from the
// baseline and the machine's memory pressure, and notes machine-wide conditions on each. Pure functions.
namespace quelvaris::ConfidenceEngine {

// The kinds of measurement that can agree with each other; several anomalies of one family do not.
enum class EvidenceFamily { cpu, memory, wakeups, disk, gpu, network, responsiveness };

// The family of a kind; nullopt for novelProcess.
std::optional<EvidenceFamily> family(Anomaly::Kind kind);
// Kinds that count as evidence on their own (every kind except the four baseline-relative rate kinds).
bool isSelfQualifying(Anomaly::Kind kind);
// Kinds that machine-wide memory pressure can explain.
bool isMemoryKind(Anomaly::Kind kind);

// The confidence of `anomaly` given the number of other evidence families that agree with it (below 0 counts as
// 0): 0.8 or 0.5 to start, up to +0.4 for agreement, up to +0.35 for a deviation beyond 8 scaled MADs, -0.4 for a
// memory kind under elevated memory pressure; then clamped and graded.
Confidence score(const Anomaly& anomaly, std::int64_t agreeingRules, const std::optional<SystemSignals>& signals);

// Rescores every anomaly of the batch (families are pooled over the whole batch, whatever the process) and
// replaces its systemContext. Same length and order; no other field changes.
std::vector<Anomaly> annotate(const std::vector<Anomaly>& anomalies, const std::optional<SystemSignals>& signals);

// Sentences on serious or critical thermal pressure and, for memory kinds, elevated memory pressure; nullopt
// when there is nothing to say or no signals.
std::optional<std::string> systemContext(const Anomaly& anomaly, const std::optional<SystemSignals>& signals);

}  // namespace quelvaris::ConfidenceEngine
