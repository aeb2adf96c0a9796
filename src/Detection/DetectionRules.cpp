/*
 * Implements the detection rules over a process's sample history. Each rule checks its thresholds,
 * builds a rate curve or a memory series, and passes the result through ruleAnomaly, which gives
 * the anomaly full confidence. Processor rules take their numbers from recentRateCurve and the
 * delta functions, the memory rules share climbs and meets, and downsample caps the longer
 * magnitude curves at kCurvePoints.
 */
#include "Detection/DetectionRules.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Collector/Collector.h"
#include "Detection/RateCurve.h"
#include "Detection/RobustMath.h"

namespace quelvaris::DetectionRules {
namespace {

// 2^64 is exactly representable as a double, and converting anything at or above it to uint64
// would be undefined.
constexpr double kTwoToThe64 = 18446744073709551616.0;

// True when `value` >= `product` truncated toward zero to an unsigned 64-bit integer: a product of 2^64 or more
// (or NaN) cannot be met, a negative one always is.
bool meets(std::uint64_t value, double product) {
  if (std::isnan(product) || product >= kTwoToThe64) return false;
  // Converting a negative product would also be undefined, and every value meets one anyway.
  if (product < 0) return true;
  // For example, value 900 meets product 899.9, which truncates to 899, and also meets 900.5,
  // which truncates to 900.
  return value >= static_cast<std::uint64_t>(product);
}

// No value falls below 90% of the highest value before it.
bool neverDropsBelowNinetyPercentOfPeak(const std::vector<std::uint64_t>& series) {
  // Starting the peak at 0 lets the first value always pass, since 0.9 × 0 is 0.
  std::uint64_t peak = 0;
  for (const auto value : series) {
    // For example, after a peak of 1000 a value of 899 fails (below 900) while 900 passes; the
    // peak is updated only after the check.
    if (!meets(value, 0.9 * static_cast<double>(peak))) return false;
    peak = std::max(peak, value);
  }
  return true;
}

Anomaly ruleAnomaly(Anomaly::Kind kind, const ProcessIdentity& identity, double windowSeconds, std::vector<double> curve,
                    std::optional<double> baselineValue, Date detectedAt, const char* drivingMetric,
                    std::optional<double> deviation) {
  Anomaly anomaly;
  anomaly.kind = kind;
  anomaly.identity = identity;
  anomaly.windowSeconds = windowSeconds;
  anomaly.magnitudeCurve = std::move(curve);
  anomaly.baselineValue = baselineValue;
  anomaly.detectedAt = detectedAt;
  anomaly.drivingMetric = drivingMetric;
  anomaly.baselineDeviation = deviation;
  anomaly.confidence = Confidence{1.0, Confidence::Level::high};
  return anomaly;
}

std::vector<double> scaled(const std::vector<double>& values, double factor) {
  std::vector<double> result;
  result.reserve(values.size());
  for (const double value : values) result.push_back(value * factor);
  return downsample(result, kCurvePoints);
}

std::vector<double> mebibytes(const std::vector<std::uint64_t>& values) {
  std::vector<double> result;
  result.reserve(values.size());
  for (const auto value : values) result.push_back(static_cast<double>(value) / kMebibyte);
  return downsample(result, kCurvePoints);
}

// A memory climb from at least `floor` by the growth multiple with no drop below 90% of the peak; the leak rules
// and nothing else share it.
bool climbs(const std::vector<std::uint64_t>& series, std::uint64_t floor, const DetectionThresholds& thresholds) {
  // Callers check that the history is non-empty first, because front() and back() on an empty
  // series are undefined.
  const auto first = series.front();
  if (first < floor) return false;
  // For example, a first value of 600 MiB with multiple 2.0 needs the last value to be at least
  // 1200 MiB; values in between may vary, as long as none falls below 90% of the running peak.
  if (!meets(series.back(), thresholds.rssGrowthMultiple * static_cast<double>(first))) return false;
  return neverDropsBelowNinetyPercentOfPeak(series);
}

// Seconds from the oldest sample to the newest, which needs a non-empty history.
double span(const History& history) { return history.back().timestamp.timeIntervalSince(history.front().timestamp); }

}  // namespace

std::vector<double> downsample(const std::vector<double>& values, std::int64_t targetCount) {
  const auto n = static_cast<std::int64_t>(values.size());
  if (targetCount <= 0 || targetCount >= n) return values;
  std::vector<double> result;
  result.reserve(static_cast<std::size_t>(targetCount));
  // For example, taking 300 values down to 120 gives a step of 2.5 and picks indices 0, 2, 5, 7,
  // 10 and so on; the last pick, 297, stays below n.
  const double step = static_cast<double>(n) / static_cast<double>(targetCount);
  for (std::int64_t i = 0; i < targetCount; ++i) {
    result.push_back(values[static_cast<std::size_t>(std::floor(step * static_cast<double>(i)))]);
  }
  return result;
}

std::optional<double> instantaneousCPUPercent(const History& history, std::int64_t recentTicks) {
  if (history.size() <= 1 || recentTicks <= 0) return std::nullopt;
  // For example, with 10 samples and recentTicks 3, the three intervals between the last four
  // samples are used.
  const auto available = static_cast<std::int64_t>(history.size()) - 1;
  const auto intervals = std::min(recentTicks, available);
  const History recent(history.end() - (intervals + 1), history.end());
  const double window = recent.back().timestamp.timeIntervalSince(recent.front().timestamp);
  const auto curve = recentRateCurve(recent, window, kFixedMaximumGap, cpuTimeDelta);
  if (!curve) return std::nullopt;
  // Rates are processor seconds per second, so 1.0 is one core at 100 percent.
  return curve->average * 100;
}

std::optional<double> instantaneousGPUPercent(const History& history) {
  if (history.size() < 2) return std::nullopt;
  const auto& older = history[history.size() - 2];
  const auto& newer = history.back();
  const auto dt = pairInterval(older, newer, kFixedMaximumGap);
  if (!dt) return std::nullopt;
  const auto ticks = gpuTimeDelta(older, newer);
  if (!ticks) return std::nullopt;
  // Ticks per second times seconds per tick gives a busy fraction, for example 5e8 ticks over 1 s
  // at 1e-9 s per tick is 0.5, or 50 percent.
  return *ticks / *dt * Collector::machTimebaseSecondsPerTick() * 100;
}

std::optional<Anomaly> cpuTimeRatioAnomaly(const ProcessSample& sample, const DetectionThresholds& thresholds) {
  const double uptime = sample.uptimeSeconds;
  // The negated comparison also rejects a NaN uptime, and requiring uptime > 0 keeps the division
  // below defined.
  if (!(uptime > 0) || uptime < thresholds.cpuTimeRatioMinimumUptime) return std::nullopt;
  const double ratio = sample.cpuTimeSeconds / uptime;
  // The negated form lets a NaN ratio find nothing; for example, 4 h of processor time over the
  // default minimum of 6 h uptime is 0.67, which meets the 0.5 default.
  if (!(ratio >= thresholds.cpuTimeRatio)) return std::nullopt;
  return ruleAnomaly(Anomaly::Kind::cpuTimeRatio, sample.identity, uptime, {ratio * 100}, std::nullopt,
                     sample.timestamp, "cpu_percent", std::nullopt);
}

std::optional<Anomaly> sustainedCPUAnomaly(const History& history, std::optional<double> baseline,
                                           const std::optional<RobustStats>& robust,
                                           const DetectionThresholds& thresholds) {
  if (history.empty()) return std::nullopt;
  const auto curve =
      recentRateCurve(history, thresholds.sustainedCPUWindow, thresholds.maximumSampleGap, cpuTimeDelta);
  if (!curve) return std::nullopt;
  const double averagePercent = curve->average * 100;
  // For example, with the defaults, a curve averaging 0.85 cores over 1500 s is 85 percent and is
  // reported.
  if (averagePercent < thresholds.sustainedCPUPercent) return std::nullopt;
  std::optional<double> deviation;
  if (robust) deviation = RobustMath::deviation(averagePercent, *robust);
  const auto& last = history.back();
  return ruleAnomaly(Anomaly::Kind::sustainedCPU, last.identity, thresholds.sustainedCPUWindow,
                     scaled(curve->rates, 100), baseline, last.timestamp, "cpu_percent", deviation);
}

std::optional<Anomaly> chronicCPUAnomaly(const std::optional<RobustStats>& robust, const ProcessSample& sample,
                                         const History& history, const DetectionThresholds& thresholds) {
  // The long-run median must be high and the baseline past warm-up, and the negated comparison
  // rejects a NaN median.
  if (!robust || robust->count < thresholds.warmUpObservations || !(robust->median >= thresholds.chronicCPUPercent))
    return std::nullopt;
  if (history.size() < 2) return std::nullopt;
  const auto& last = history.back();
  // Ties `sample` to the newest entry, so a different identity or timestamp finds nothing.
  if (!(last.identity == sample.identity) || last.timestamp != sample.timestamp) return std::nullopt;
  const auto& previous = history[history.size() - 2];
  const auto dt = pairInterval(previous, last, kFixedMaximumGap);
  const auto delta = cpuTimeDelta(previous, last);
  // For example, 10 s of processor time over a 30 s last interval is 33 percent, above the 20
  // percent default, so the process counts as busy now.
  if (!dt || !delta || !(*delta / *dt * 100 >= thresholds.cpuTimeRatioActivePercent)) return std::nullopt;
  const auto curve =
      recentRateCurve(history, thresholds.sustainedCPUWindow, thresholds.maximumSampleGap, cpuTimeDelta);
  // The sustained window must also average at least chronicCPUPercent, which by default is a lower
  // bar (50) than sustainedCPUPercent (80).
  if (!curve || !(curve->average * 100 >= thresholds.chronicCPUPercent)) return std::nullopt;
  auto anomaly = ruleAnomaly(Anomaly::Kind::sustainedCPU, sample.identity, thresholds.sustainedCPUWindow,
                             scaled(curve->rates, 100), robust->median, sample.timestamp, "cpu_percent", std::nullopt);
  // Makes the confidence engine start this anomaly at 0.5 rather than 0.8.
  anomaly.requiresCorroboration = true;
  return anomaly;
}

std::optional<Anomaly> rssLeakAnomaly(const History& history, const DetectionThresholds& thresholds) {
  if (history.empty() || span(history) < thresholds.rssGrowthWindow) return std::nullopt;
  std::vector<std::uint64_t> series;
  series.reserve(history.size());
  for (const auto& sample : history) series.push_back(sample.residentBytes);
  if (!climbs(series, thresholds.rssFloorBytes, thresholds)) return std::nullopt;
  const auto& last = history.back();
  return ruleAnomaly(Anomaly::Kind::rssLeak, last.identity, span(history), mebibytes(series),
                     static_cast<double>(series.front()) / kMebibyte, last.timestamp, "memory_mb", std::nullopt);
}

std::optional<Anomaly> footprintLeakAnomaly(const History& history, const std::optional<SelectedBaseline>& baseline,
                                            const DetectionThresholds& thresholds) {
  if (history.empty() || span(history) < thresholds.rssGrowthWindow) return std::nullopt;
  const bool footprintsMeasured =
      std::all_of(history.begin(), history.end(), [](const ProcessSample& s) { return s.physFootprintBytes != 0; });
  std::vector<std::uint64_t> series;
  series.reserve(history.size());
  for (const auto& sample : history) series.push_back(footprintsMeasured ? sample.physFootprintBytes : sample.residentBytes);
  // By default the footprint floor is half the resident floor: 256 MiB against 512 MiB.
  const auto floor = footprintsMeasured ? thresholds.footprintFloorBytes : thresholds.rssFloorBytes;
  if (!climbs(series, floor, thresholds)) return std::nullopt;
  const auto n = series.size();
  if (n >= 3) {
    // The reference sits about two thirds of the way in but is never the last value; for example,
    // n 9 picks index 6 and n 3 picks index 1, while shorter series skip the tail check.
    const auto reference = series[std::min(2 * n / 3, n - 2)];
    // The tail must still be growing, so with the default 1.05 a reference of 1000 MiB needs a
    // newest value of at least 1050 MiB.
    if (!meets(series.back(), static_cast<double>(reference) * thresholds.leakTailGrowthMultiple)) return std::nullopt;
  }
  std::optional<double> deviation;
  if (baseline) deviation = RobustMath::deviation(static_cast<double>(series.back()) / kMebibyte, baseline->stats);
  const auto& last = history.back();
  return ruleAnomaly(Anomaly::Kind::memoryLeakFootprint, last.identity, span(history), mebibytes(series),
                     static_cast<double>(series.front()) / kMebibyte, last.timestamp, "memory_mb", deviation);
}

std::optional<Anomaly> rssCeilingAnomaly(const ProcessSample& sample, const DetectionThresholds& thresholds) {
  const auto value = memoryInUse(sample);
  if (value < thresholds.rssCeilingBytes) return std::nullopt;
  return ruleAnomaly(Anomaly::Kind::rssCeiling, sample.identity, 0, {static_cast<double>(value) / kMebibyte},
                     std::nullopt, sample.timestamp, "memory_mb", std::nullopt);
}

std::optional<Anomaly> hungAppAnomaly(const ProcessIdentity& identity, double unresponsiveSeconds, double threshold,
                                      const std::vector<double>& magnitudeCurve, Date detectedAt) {
  // The negated form lets a NaN duration find nothing.
  if (!(unresponsiveSeconds >= threshold)) return std::nullopt;
  return ruleAnomaly(Anomaly::Kind::appHung, identity, unresponsiveSeconds, downsample(magnitudeCurve, kCurvePoints),
                     std::nullopt, detectedAt, "unresponsive_seconds", std::nullopt);
}

}  // namespace quelvaris::DetectionRules
