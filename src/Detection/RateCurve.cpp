/*
 * Turns pairs of consecutive samples into per-second rates. The delta functions give a counter's
 * change between two samples or nullopt, pairInterval gives a valid gap between them, and
 * recentRateCurve walks back from the newest pair, collecting rates until the window is covered
 * and time-weighting them into an average. Any bad pair met before the window fills makes the
 * whole curve nullopt.
 */
#include "Detection/RateCurve.h"

#include <algorithm>
#include <cmath>

namespace quelvaris::DetectionRules {
namespace {

template <std::uint64_t ProcessSample::*counter>
std::optional<double> counterDelta(const ProcessSample& older, const ProcessSample& newer) {
  // A zero older value means "not measured", not "started from zero".
  if (older.*counter == 0 || newer.*counter < older.*counter) return std::nullopt;
  return static_cast<double>(newer.*counter - older.*counter);
}

template <std::uint64_t ProcessSample::*first, std::uint64_t ProcessSample::*second>
std::optional<double> byteDelta(const ProcessSample& older, const ProcessSample& newer) {
  // For byte pairs, only both older counters at zero count as unmeasured, and a single zero is
  // allowed.
  if (older.*first == 0 && older.*second == 0) return std::nullopt;
  if (newer.*first < older.*first || newer.*second < older.*second) return std::nullopt;
  const double sum = static_cast<double>(newer.*second - older.*second) + static_cast<double>(newer.*first - older.*first);
  if (!std::isfinite(sum)) return std::nullopt;
  return sum;
}

}  // namespace

std::optional<double> cpuTimeDelta(const ProcessSample& older, const ProcessSample& newer) {
  const double a = older.cpuTimeSeconds;
  const double b = newer.cpuTimeSeconds;
  if (!std::isfinite(a) || !std::isfinite(b) || !(0 <= a && a <= b)) return std::nullopt;
  const double difference = b - a;
  if (!std::isfinite(difference)) return std::nullopt;
  return difference;
}

std::optional<double> wakeupsDelta(const ProcessSample& older, const ProcessSample& newer) {
  return counterDelta<&ProcessSample::interruptWakeups>(older, newer);
}

std::optional<double> energyDelta(const ProcessSample& older, const ProcessSample& newer) {
  return counterDelta<&ProcessSample::energyNanojoules>(older, newer);
}

std::optional<double> gpuTimeDelta(const ProcessSample& older, const ProcessSample& newer) {
  return counterDelta<&ProcessSample::gpuTimeMachAbs>(older, newer);
}

std::optional<double> diskDelta(const ProcessSample& older, const ProcessSample& newer) {
  return byteDelta<&ProcessSample::diskBytesRead, &ProcessSample::diskBytesWritten>(older, newer);
}

std::optional<double> networkDelta(const ProcessSample& older, const ProcessSample& newer) {
  return byteDelta<&ProcessSample::netBytesIn, &ProcessSample::netBytesOut>(older, newer);
}

std::optional<double> pairInterval(const ProcessSample& older, const ProcessSample& newer, double maximumGap) {
  const double dt = newer.timestamp.timeIntervalSince(older.timestamp);
  // The negated form also rejects a NaN interval, along with zero or negative gaps and gaps over
  // maximumGap.
  if (!(dt > 0 && dt <= maximumGap)) return std::nullopt;
  if (!(older.identity == newer.identity)) return std::nullopt;
  return dt;
}

std::optional<RateCurve> recentRateCurve(const std::vector<ProcessSample>& history, double window, double maximumGap,
                                         Delta delta) {
  if (history.size() < 2 || !std::isfinite(window) || !(window > 0) || !(maximumGap > 0)) return std::nullopt;
  RateCurve curve;
  double remaining = window;
  double sum = 0;
  // Walks from the newest pair backwards, and the loop ends after the pair at indices 0 and 1.
  for (std::size_t newer = history.size() - 1; newer >= 1; --newer) {
    const auto& older = history[newer - 1];
    const auto dt = pairInterval(older, history[newer], maximumGap);
    if (!dt) return std::nullopt;
    const auto change = delta(older, history[newer]);
    if (!change) return std::nullopt;
    const double rate = *change / *dt;
    curve.rates.push_back(rate);
    // For example, with window 600 and three 400 s intervals, the newest covers 400 and the next
    // only 200, so remaining reaches 0, the oldest is never read and two rates enter the curve.
    const double covered = std::min(remaining, *dt);
    sum += rate * covered;
    remaining -= covered;
    if (remaining <= 0) {
      // Rates were gathered newest first, and reversing leaves them oldest first.
      std::reverse(curve.rates.begin(), curve.rates.end());
      // Continuing the example, rates of 2 and then 1 give (2 × 400 + 1 × 200) / 600 ≈ 1.67.
      curve.average = sum / window;
      return curve;
    }
  }
  // A history too short to cover the window finds nothing rather than a partial average.
  return std::nullopt;
}

}  // namespace quelvaris::DetectionRules
