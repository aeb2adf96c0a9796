#pragma once

#include <optional>
#include <vector>

#include "Collector/ProcessSample.h"

// The rate machinery the detection rules share: which consecutive samples may be compared, and per-interval rates
// walked back from the newest sample over a window.
namespace quelvaris::DetectionRules {

// The change of one quantity between two samples, or nullopt when it is not defined (not measured, reset, ...).
using Delta = std::optional<double> (*)(const ProcessSample& older, const ProcessSample& newer);

// Processor seconds; defined when both are finite and 0 <= older <= newer.
std::optional<double> cpuTimeDelta(const ProcessSample& older, const ProcessSample& newer);
// Interrupt wakeups, energy or GPU ticks: defined when the older value is not 0 and the newer is not smaller.
std::optional<double> wakeupsDelta(const ProcessSample& older, const ProcessSample& newer);
std::optional<double> energyDelta(const ProcessSample& older, const ProcessSample& newer);
std::optional<double> gpuTimeDelta(const ProcessSample& older, const ProcessSample& newer);
// Bytes read plus written; defined when the older two are not both 0 and neither went backwards.
std::optional<double> diskDelta(const ProcessSample& older, const ProcessSample& newer);
// Bytes in plus out, likewise.
std::optional<double> networkDelta(const ProcessSample& older, const ProcessSample& newer);

// The memory a sample holds: its footprint, or its resident size when no footprint was measured.
inline std::uint64_t memoryInUse(const ProcessSample& sample) {
  return sample.physFootprintBytes != 0 ? sample.physFootprintBytes : sample.residentBytes;
}

// The fixed gap used where a rule names none.
inline constexpr double kFixedMaximumGap = 360;

// dt of a valid pair (equal identities, 0 < dt <= maximumGap), else nullopt. The delta is checked by the caller.
std::optional<double> pairInterval(const ProcessSample& older, const ProcessSample& newer, double maximumGap);

struct RateCurve {
  // Per-interval rates, oldest first.
  std::vector<double> rates;
  // Time-weighted mean rate over the window.
  double average = 0;
};

// Rates of the pairs that cover `window` seconds back from the newest sample. nullopt when the history has fewer
// than 2 samples, the window is not finite and positive, the gap is not positive, any pair inside the window is
// invalid, or the history does not reach back over the whole window. The oldest rate is that of its whole interval;
// only the average is cut at the window's edge.
std::optional<RateCurve> recentRateCurve(const std::vector<ProcessSample>& history, double window, double maximumGap,
                                         Delta delta);

}  // namespace quelvaris::DetectionRules
