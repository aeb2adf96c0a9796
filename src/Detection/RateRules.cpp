/*
 * Holds the rate-based detection rules for wakeups, disk, network and GPU, and the check of
 * whether a detected condition still holds. Each rule needs a baseline past warm-up. It builds a
 * RateCurve over its window with recentRateCurve and its delta, and drops averages under a floor.
 * It then reports an Anomaly through rateAnomaly only when the average's robust deviation from the
 * baseline reaches the rule's MAD multiplier. liveConditionActive instead looks only at the newest
 * valid pair of samples, or at instantaneous percentages, and answers true, false or nullopt when
 * it cannot tell. Nothing is shared between calls; every function reads only the history passed
 * in.
 */
#include <cmath>

#include "Detection/DetectionRules.h"
#include "Detection/RateCurve.h"
#include "Detection/RobustMath.h"

namespace quelvaris::DetectionRules {
namespace {

// Takes identity and detection time from the newest sample, so history must not be empty; every
// caller here calls it only after recentRateCurve succeeded, which needs at least 2 samples. The
// curve is thinned to kCurvePoints, and confidence is always full and high.
Anomaly rateAnomaly(Anomaly::Kind kind, const History& history, double window, std::vector<double> curve,
                    double baselineValue, const char* drivingMetric, double deviation) {
  Anomaly anomaly;
  anomaly.kind = kind;
  anomaly.identity = history.back().identity;
  anomaly.windowSeconds = window;
  anomaly.magnitudeCurve = downsample(curve, kCurvePoints);
  anomaly.baselineValue = baselineValue;
  anomaly.detectedAt = history.back().timestamp;
  anomaly.drivingMetric = drivingMetric;
  anomaly.baselineDeviation = deviation;
  anomaly.confidence = Confidence{1.0, Confidence::Level::high};
  return anomaly;
}

// A baseline the rate rules may compare against: present and past its warm-up.
bool mature(const std::optional<SelectedBaseline>& baseline, const DetectionThresholds& thresholds) {
  // A missing baseline counts as immature, as does one with fewer observations than
  // warmUpObservations.
  return baseline && baseline->stats.count >= thresholds.warmUpObservations;
}

// Takes the vector by value and scales it in place, so the caller's copy is untouched; times({2,
// 4}, 0.5) gives {1, 2}.
std::vector<double> times(std::vector<double> values, double factor) {
  for (auto& value : values) value *= factor;
  return values;
}

// Whether any sample from the last one at or before the window's start to the newest has an energy figure.
bool energyMeasuredInWindow(const History& history, double window) {
  // start ends as the last index at or before the window's start, or 0 when none is. For
  // timestamps 0, 100, 200, 300 and a 150 s window, the start is 150 and index 1 (time 100) is the
  // first checked, matching the whole oldest interval the rate curve uses.
  const Date windowStart = history.back().timestamp.addingSeconds(-window);
  std::size_t start = 0;
  for (std::size_t i = 0; i < history.size(); ++i) {
    if (history[i].timestamp <= windowStart) start = i;
  }
  for (std::size_t i = start; i < history.size(); ++i) {
    if (history[i].energyNanojoules != 0) return true;
  }
  return false;
}

// The disk and network rules differ only in their delta, constants, kind and metric.
std::optional<Anomaly> byteRateAnomaly(const History& history, const std::optional<SelectedBaseline>& baseline,
                                       const DetectionThresholds& thresholds, Delta delta, double window, double floor,
                                       double madMultiplier, Anomaly::Kind kind, const char* drivingMetric) {
  if (!mature(baseline, thresholds)) return std::nullopt;
  const auto curve = recentRateCurve(history, window, thresholds.maximumSampleGap, delta);
  // The floor is compared in bytes per second, before any unit change.
  if (!curve || curve->average < floor) return std::nullopt;
  const double deviation = RobustMath::deviation(curve->average, baseline->stats);
  if (deviation < madMultiplier) return std::nullopt;
  // Only the reported curve and median are turned into mebibytes per second; the deviation above
  // stays computed in bytes.
  return rateAnomaly(kind, history, window, times(curve->rates, 1 / kMebibyte), baseline->stats.median / kMebibyte,
                     drivingMetric, deviation);
}

// Holds references into the history, so it must not outlive the vector lastPair was given.
struct LastPair {
  const ProcessSample& older;
  const ProcessSample& newer;
  double dt;
};

// nullopt for fewer than 2 samples, or when pairInterval rejects the newest two (different
// identity, or a gap not in (0, maximumGap]).
std::optional<LastPair> lastPair(const History& history, double maximumGap) {
  if (history.size() < 2) return std::nullopt;
  const auto& older = history[history.size() - 2];
  const auto& newer = history.back();
  const auto dt = pairInterval(older, newer, maximumGap);
  if (!dt) return std::nullopt;
  return LastPair{older, newer, *dt};
}

// Memory still climbing over the last pair: both values measured, growing, and the newer at or above the floor.
std::optional<bool> memoryClimbing(const History& history, const DetectionThresholds& thresholds, bool onFootprint) {
  const auto pair = lastPair(history, thresholds.maximumSampleGap);
  if (!pair) return std::nullopt;
  const auto older = onFootprint ? pair->older.physFootprintBytes : pair->older.residentBytes;
  const auto newer = onFootprint ? pair->newer.physFootprintBytes : pair->newer.residentBytes;
  // A 0 means the value was not measured, which is undecidable rather than false.
  if (older == 0 || newer == 0) return std::nullopt;
  // With resident 100 MB then 120 MB and an RSS floor of 110 MB the result is true; 120 MB then
  // 100 MB gives false.
  return older < newer && newer >= (onFootprint ? thresholds.footprintFloorBytes : thresholds.rssFloorBytes);
}

std::optional<bool> byteRateActive(const History& history, Delta delta, double floor) {
  // Uses kFixedMaximumGap, not thresholds.maximumSampleGap, as wakeupsActive does too.
  const auto pair = lastPair(history, kFixedMaximumGap);
  if (!pair) return std::nullopt;
  const auto change = delta(pair->older, pair->newer);
  // A missing, non-finite or negative change leaves the answer undecidable instead of false.
  if (!change || !std::isfinite(*change) || *change < 0) return std::nullopt;
  return *change / pair->dt >= floor;
}

// An absent value stays absent, so "cannot tell" passes through unchanged.
std::optional<bool> atLeast(std::optional<double> value, double floor) {
  if (!value) return std::nullopt;
  return *value >= floor;
}

// Too few wakeups gives false at once. Otherwise power decides when the energy pair is usable, and
// CPU decides only when neither sample measured energy at all.
std::optional<bool> wakeupsActive(const History& history, const DetectionThresholds& thresholds) {
  const auto pair = lastPair(history, kFixedMaximumGap);
  if (!pair) return std::nullopt;
  const auto wakeups = wakeupsDelta(pair->older, pair->newer);
  if (!wakeups || !std::isfinite(*wakeups)) return std::nullopt;
  if (*wakeups / pair->dt < thresholds.wakeupsFloorPerSecond) return false;
  // Nanojoules to joules; 2e9 then 5e9 nJ over 10 s is 3 J, or 0.3 W.
  const double olderJoules = static_cast<double>(pair->older.energyNanojoules) / 1e9;
  const double newerJoules = static_cast<double>(pair->newer.energyNanojoules) / 1e9;
  const double joules = newerJoules - olderJoules;
  if (olderJoules > 0 && newerJoules >= olderJoules && std::isfinite(olderJoules) && std::isfinite(newerJoules) &&
      std::isfinite(joules)) {
    return joules / pair->dt >= thresholds.wakeupsFloorPowerWatts;
  }
  if (pair->older.energyNanojoules == 0 && pair->newer.energyNanojoules == 0) {
    return atLeast(instantaneousCPUPercent(history, 1), thresholds.wakeupsMinimumCPUPercent);
  }
  // Energy measured on one side only, or gone backwards, cannot be judged.
  return std::nullopt;
}

}  // namespace

std::optional<Anomaly> wakeupsAnomaly(const History& history, const std::optional<SelectedBaseline>& baseline,
                                      const DetectionThresholds& thresholds) {
  if (!mature(baseline, thresholds)) return std::nullopt;
  const auto curve = recentRateCurve(history, thresholds.wakeupsWindow, thresholds.maximumSampleGap, wakeupsDelta);
  if (!curve || curve->average < thresholds.wakeupsFloorPerSecond) return std::nullopt;
  const double deviation = RobustMath::deviation(curve->average, baseline->stats);
  if (deviation < thresholds.wakeupsMADMultiplier) return std::nullopt;

  // Many wakeups alone are cheap; they matter when they cost power, or processor time where no power is measured.
  const auto power = recentRateCurve(history, thresholds.wakeupsWindow, thresholds.maximumSampleGap, energyDelta);
  bool corroborated = false;
  if (power) {
    corroborated = power->average / 1e9 >= thresholds.wakeupsFloorPowerWatts;
  } else if (!energyMeasuredInWindow(history, thresholds.wakeupsWindow)) {
    const auto cpu = recentRateCurve(history, thresholds.wakeupsWindow, thresholds.maximumSampleGap, cpuTimeDelta);
    // CPU seconds per second times 100 is percent: an average of 0.25 is 25%.
    corroborated = cpu && cpu->average * 100 >= thresholds.wakeupsMinimumCPUPercent;
  }
  if (!corroborated) return std::nullopt;
  // Unlike the byte rules, rates are reported unscaled, in wakeups per second.
  return rateAnomaly(Anomaly::Kind::energyWakeups, history, thresholds.wakeupsWindow, curve->rates,
                     baseline->stats.median, "wakeups_per_sec", deviation);
}

std::optional<Anomaly> diskThrashAnomaly(const History& history, const std::optional<SelectedBaseline>& baseline,
                                         const DetectionThresholds& thresholds) {
  return byteRateAnomaly(history, baseline, thresholds, diskDelta, thresholds.diskWindow,
                         thresholds.diskFloorBytesPerSecond, thresholds.diskMADMultiplier, Anomaly::Kind::diskThrash,
                         "disk_bytes_per_sec");
}

std::optional<Anomaly> networkThroughputAnomaly(const History& history,
                                                const std::optional<SelectedBaseline>& baseline,
                                                const DetectionThresholds& thresholds) {
  return byteRateAnomaly(history, baseline, thresholds, networkDelta, thresholds.networkWindow,
                         thresholds.networkFloorBytesPerSecond, thresholds.networkMADMultiplier,
                         Anomaly::Kind::networkThroughput, "net_bytes_per_sec");
}

std::optional<Anomaly> gpuSaturationAnomaly(const History& history, const std::optional<SelectedBaseline>& baseline,
                                            const DetectionThresholds& thresholds, double secondsPerTick) {
  if (!mature(baseline, thresholds)) return std::nullopt;
  // The GPU rule has its own maximum gap, gpuMaximumSampleGap.
  const auto curve = recentRateCurve(history, thresholds.gpuWindow, thresholds.gpuMaximumSampleGap, gpuTimeDelta);
  if (!curve) return std::nullopt;
  // Ticks per second times seconds per tick is the busy fraction; 5e8 ticks/s at 1e-9 s/tick is
  // 0.5, or 50%.
  const double averagePercent = curve->average * secondsPerTick * 100;
  if (averagePercent < thresholds.gpuFloorPercent) return std::nullopt;
  // The deviation is taken on the percentage, so the baseline is compared in percent, not ticks.
  const double deviation = RobustMath::deviation(averagePercent, baseline->stats);
  if (deviation < thresholds.gpuMADMultiplier) return std::nullopt;
  return rateAnomaly(Anomaly::Kind::gpuSaturation, history, thresholds.gpuWindow,
                     times(curve->rates, secondsPerTick * 100), baseline->stats.median, "gpu_percent", deviation);
}

std::optional<bool> liveConditionActive(Anomaly::Kind kind, const History& history,
                                        const DetectionThresholds& thresholds) {
  // nullopt means the current state cannot be told from the history.
  switch (kind) {
    case Anomaly::Kind::sustainedCPU:
    case Anomaly::Kind::cpuTimeRatio:
      return atLeast(instantaneousCPUPercent(history, 3), thresholds.cpuTimeRatioActivePercent);
    case Anomaly::Kind::rssLeak:
      return memoryClimbing(history, thresholds, false);
    case Anomaly::Kind::memoryLeakFootprint: {
      // The footprint is used only when both of the last two samples have one; otherwise resident
      // size is compared, so one pair never mixes the two measures.
      const bool footprints = history.size() >= 2 && history[history.size() - 2].physFootprintBytes != 0 &&
                              history.back().physFootprintBytes != 0;
      return memoryClimbing(history, thresholds, footprints);
    }
    case Anomaly::Kind::rssCeiling:
      if (history.empty()) return std::nullopt;
      // Compares the newest sample's footprint, or its resident size when no footprint was
      // measured.
      return memoryInUse(history.back()) >= thresholds.rssCeilingBytes;
    case Anomaly::Kind::novelProcess:
    case Anomaly::Kind::appHung:
      // These kinds have no live rate test here.
      return std::nullopt;
    case Anomaly::Kind::energyWakeups:
      return wakeupsActive(history, thresholds);
    case Anomaly::Kind::diskThrash:
      return byteRateActive(history, diskDelta, thresholds.diskFloorBytesPerSecond);
    case Anomaly::Kind::networkThroughput:
      return byteRateActive(history, networkDelta, thresholds.networkFloorBytesPerSecond);
    case Anomaly::Kind::gpuSaturation:
      return atLeast(instantaneousGPUPercent(history), thresholds.gpuFloorPercent);
  }
  // Reached only for a kind value outside the listed enumerators.
  return std::nullopt;
}

}  // namespace quelvaris::DetectionRules
