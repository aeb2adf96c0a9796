/*
 * Produces the English text that the judgment tools hand to the model from a JudgmentContext and
 * the metric names the model passes. Functions taking a metric name parse it first and answer an
 * unknown one with the list of valid names rather than failing. Values pass through number,
 * minutesText and deviationPhrase. Non-finite and huge doubles therefore become words instead of
 * reaching an integer cast.
 */
#include "Judgment/JudgmentToolFormatter.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "Foundation/NumberText.h"
#include "Foundation/TextJoin.h"

namespace quelvaris::JudgmentToolFormatter {

namespace {

// Doubles at or beyond 2^63 in magnitude do not fit a signed 64-bit integer.
constexpr double kInt64Bound = 9223372036854775808.0;

// Lists every metric in allCases order, so the model can retry with a valid name.
std::string unknownMetricText(std::string_view metricName) {
  std::vector<std::string_view> valid;
  for (BaselineMetric metric : baseline_metric::allCases) valid.push_back(baseline_metric::rawValue(metric));
  return "Unknown metric '" + std::string(metricName) + "'. Valid metrics: " + joined(valid, ", ") + ".";
}

}  // namespace

std::string number(double value) {
  // Infinity reads as far above; NaN and negative infinity both read as far below.
  if (value == INFINITY) return "far above measurable range";
  if (std::isnan(value) || value == -INFINITY) return "far below measurable range";
  // Whole values print without decimals, 42.0 as "42", and the 1e15 bound keeps the cast inside
  // int64. Others, such as 2.25, go to fixedText with precision 1.
  if (value == std::round(value) && std::fabs(value) < 1e15) return std::to_string(static_cast<std::int64_t>(value));
  return fixedText(value, 1);
}

std::string deviationPhrase(std::optional<double> deviation) {
  if (!deviation) return "no robust baseline was recorded";
  const double d = *deviation;
  if (d == INFINITY) return "far above any recorded baseline";
  if (std::isnan(d) || d == -INFINITY) return "far below any recorded baseline";
  // Example: a deviation of 4 gives "4 MADs above its baseline"; zero also counts as above.
  return number(d) + " MADs " + (d < 0 ? "below" : "above") + " its baseline";
}

std::string minutesText(double seconds) {
  // 150 seconds is 2.5 minutes, which std::round takes to 3 because halves round away from zero.
  const double minutes = std::round(seconds / 60);
  // Anything under 2 minutes, including negatives, NaN, infinities and values outside int64, reads
  // "1 minute". This check keeps the cast in range.
  if (!std::isfinite(minutes) || minutes < -kInt64Bound || minutes >= kInt64Bound || minutes < 2) return "1 minute";
  return std::to_string(static_cast<std::int64_t>(minutes)) + " minutes";
}

std::string_view unitPhrase(BaselineMetric metric) {
  switch (metric) {
    case BaselineMetric::cpuPercent: return "% CPU";
    case BaselineMetric::memoryMB: return "MB of memory";
    case BaselineMetric::wakeupsPerSecond: return "interrupt wakeups per second";
    case BaselineMetric::diskBytesPerSecond: return "MB/s of disk I/O";
    case BaselineMetric::gpuPercent: return "GPU activity index (not percent of total GPU capacity)";
    case BaselineMetric::networkBytesPerSecond: return "MB/s of network traffic";
  }
  // Reached only for a value outside the six enumerators.
  return "";
}

std::string historySentence(std::string_view metricName, const JudgmentContext& context, int maxPoints) {
  const std::optional<BaselineMetric> metric = baseline_metric::fromRawValue(metricName);
  if (!metric) return unknownMetricText(metricName);
  const JudgmentContext::MetricHistory* history = context.history(*metric);
  // A missing history and an empty one give the same sentence.
  if (history == nullptr || history->values.empty()) {
    return "No recorded " + std::string(baseline_metric::rawValue(*metric)) + " history for " + context.processName + ".";
  }
  const std::size_t available = history->values.size();
  // Keeps the newest points. With 10 values and maxPoints 4, indices 6 to 9 print oldest first.
  // With maxPoints zero or less, no points print.
  const std::size_t wanted = maxPoints <= 0 ? 0 : std::min(available, static_cast<std::size_t>(maxPoints));
  std::vector<std::string> points;
  for (std::size_t i = available - wanted; i < available; ++i) points.push_back(number(history->values[i]));
  return context.processName + " " + std::string(unitPhrase(*metric)) + " over the last " +
         minutesText(history->windowSeconds) + ", oldest to newest: " + joined(points, ", ") + ".";
}

std::string baselineSentence(std::string_view metricName, const JudgmentContext& context) {
  const std::optional<BaselineMetric> metric = baseline_metric::fromRawValue(metricName);
  if (!metric) return unknownMetricText(metricName);
  const JudgmentContext::MetricBaseline* baseline = context.baseline(*metric);
  if (baseline == nullptr) {
    return "No robust baseline recorded yet for " + context.processName + " " +
           std::string(baseline_metric::rawValue(*metric)) + " — this lineage is still warming up.";
  }
  // The deviation phrase handles a missing deviation itself, so the sentence needs no second
  // branch.
  return "Usual " + std::string(unitPhrase(*metric)) + " for " + context.processName + ": median " +
         number(baseline->stats.median) + " from " + std::to_string(baseline->stats.count) + " observations (" +
         (baseline->isSeasonal ? "seasonal baseline (same time of day and day type)" : "overall baseline") +
         "). The flagged level sits " + deviationPhrase(baseline->deviation) + ".";
}

std::string correlatedSentence(const JudgmentContext& context) {
  std::vector<std::string> parts;
  if (!context.alsoObserved.empty()) {
    parts.push_back("Also observed for " + context.processName + ": " + joined(context.alsoObserved, "; ") + ".");
  }
  if (!context.correlatedStates.empty()) {
    // The map keeps its names in canonical order.
    std::vector<std::string> states;
    for (const auto& [name, state] : context.correlatedStates) states.push_back(name + ": " + state);
    parts.push_back("Causally linked processes right now — " + joined(states, "; ") + ".");
  }
  // Only when both lists are empty is the anomaly called isolated.
  if (parts.empty()) return "No correlated observations this tick — the anomaly is isolated to the primary metric.";
  return joined(parts, " ");
}

std::string corpusSentence(std::string_view processName, const JudgmentContext& context) {
  const KnowledgeEntry* entry = context.corpusEntry(processName);
  // Tells the model to use tier 3, the same tier as the map-only unknown card.
  if (entry == nullptr) {
    return "No corpus entry for '" + std::string(processName) +
           "' — its identity is UNKNOWN. Do not invent what it is; say it is not recognized and treat with caution "
           "(safety tier 3).";
  }
  const std::string tier = std::to_string(entry->safetyTier);
  std::vector<std::string> parts{
      entry->processName + " (" + entry->displayName + "): " + entry->whatItIs,
      "General possibilities, not an observed cause: " + entry->whenHotImplies,
      entry->safeAction ? "Safe action: " + *entry->safeAction + " (safety tier " + tier + ")."
                        : "No safe user intervention exists for this process — explain only, offer no action (safety "
                          "tier " + tier + ").",
  };
  // The linked list is appended only when non-empty.
  if (!entry->causallyLinked.empty()) parts.push_back("Causally linked: " + joined(entry->causallyLinked, ", ") + ".");
  return joined(parts, " ");
}

std::string gpuObservation(double current, std::optional<double> baseline) {
  if (!baseline) return "GPU activity was flagged; no usual level is available for comparison.";
  // Strictly above: a current value equal to the usual level reads as no longer above.
  if (current > *baseline) return "The latest recorded GPU activity is above its usual level.";
  return "The latest recorded GPU activity is no longer above its usual level.";
}

}  // namespace quelvaris::JudgmentToolFormatter
