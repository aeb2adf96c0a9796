/*
 * Builds one-line notes for anomalies folded into others, collapses one process's anomalies into
 * its strongest, and absorbs linked anomalies into stronger kept ones, noting each fold.
 */
#include "Detection/AnomalyGrouper.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quelvaris::AnomalyGrouper {
namespace {

// Scores ordered highest first; a NaN score sorts as the lowest so the order stays well defined.
double sortKey(const Anomaly& anomaly) {
  const double score = anomaly.confidence.score;
  return std::isnan(score) ? -std::numeric_limits<double>::infinity() : score;
}

}  // namespace

std::string note(const Anomaly& anomaly) {
  const std::string kind(Anomaly::rawValue(anomaly.kind));
  if (!anomaly.baselineDeviation || anomaly.drivingMetric.empty()) return kind;
  // Example: a deviation of 11.5 rounds to 12 and reads "12 MADs above baseline". The range check
  // below keeps the cast to long long defined, and an infinite deviation or one at or beyond 2^63
  // gets the flat-baseline wording.
  const double rounded = std::round(*anomaly.baselineDeviation);  // halves away from zero
  constexpr double kLimit = 9223372036854775808.0;                // 2^63
  if (std::isfinite(rounded) && rounded >= -kLimit && rounded < kLimit) {
    return kind + " (" + anomaly.drivingMetric + " " + std::to_string(static_cast<long long>(rounded)) +
           " MADs above baseline)";
  }
  return kind + " (" + anomaly.drivingMetric + " far above a flat baseline)";
}

std::optional<Anomaly> collapseSameProcess(const std::vector<Anomaly>& anomalies) {
  if (anomalies.empty()) return std::nullopt;
  std::size_t primary = 0;
  // Strict > keeps the earliest on ties; since comparisons with NaN are false, a NaN score at
  // index 0 is never replaced.
  for (std::size_t i = 1; i < anomalies.size(); ++i) {
    if (anomalies[i].confidence.score > anomalies[primary].confidence.score) primary = i;
  }
  Anomaly result = anomalies[primary];
  for (const auto& other : anomalies) {
    // Anomalies of the primary's own kind, including the primary itself and any duplicates of that
    // kind, add no note.
    if (other.kind != result.kind) result.alsoObserved.push_back(note(other));
  }
  return result;
}

Grouping groupCausallyLinked(const std::vector<Anomaly>& anomalies, const LinkPredicate& linked) {
  std::vector<Anomaly> sorted = anomalies;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Anomaly& a, const Anomaly& b) { return sortKey(a) > sortKey(b); });
  Grouping grouping;
  // Every kept anomaly scores at least as high as the candidate, so only already-kept ones can
  // absorb it, and absorbed anomalies never absorb others.
  for (auto& candidate : sorted) {
    auto owner = std::find_if(grouping.kept.begin(), grouping.kept.end(),
                              [&](const Anomaly& kept) { return linked(kept.identity, candidate.identity); });
    if (owner != grouping.kept.end()) {
      owner->alsoObserved.push_back(candidate.identity.executableName + ": " + note(candidate));
      grouping.absorbed.push_back(std::move(candidate));
    } else {
      grouping.kept.push_back(std::move(candidate));
    }
  }
  return grouping;
}

}  // namespace quelvaris::AnomalyGrouper
