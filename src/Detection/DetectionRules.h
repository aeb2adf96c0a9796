#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Collector/ProcessIdentity.h"
#include "Collector/ProcessSample.h"
#include "Detection/Anomaly.h"
#include "Detection/DetectionThresholds.h"
#include "Detection/RobustStats.h"
#include "Detection/SelectedBaseline.h"
#include "Foundation/Date.h"

// The detection rules: pure functions that turn one process's recent samples (oldest first) and, where a rule needs
// one, its robust baseline into at most one anomaly per call. Every anomaly a rule makes carries confidence 1.0
// (high), no notes and no system context; rescoring happens later. Missing, short, reset or gapped data make a rule
// find nothing; no rule reports an error. Safe to call from any thread.
namespace quelvaris::DetectionRules {

using History = std::vector<ProcessSample>;

// ---- Threshold rules ----

// Processor time per second of uptime at or above `cpuTimeRatio`, for a process up at least the minimum uptime.
std::optional<Anomaly> cpuTimeRatioAnomaly(const ProcessSample& sample, const DetectionThresholds& thresholds);

// Average processor use over `sustainedCPUWindow` at or above `sustainedCPUPercent`. `baseline` is copied into the
// anomaly's baselineValue unchanged; `robust` ("cpu_percent" statistics) gives its deviation.
std::optional<Anomaly> sustainedCPUAnomaly(const History& history, std::optional<double> baseline,
                                           const std::optional<RobustStats>& robust,
                                           const DetectionThresholds& thresholds);

// A process whose long-run median processor use is high and which is still busy now: `sample` must be the last of
// `history`. Reports kind sustainedCPU with requiresCorroboration set.
std::optional<Anomaly> chronicCPUAnomaly(const std::optional<RobustStats>& robust, const ProcessSample& sample,
                                         const History& history, const DetectionThresholds& thresholds);

// Resident memory that started above the floor and grew by `rssGrowthMultiple` over at least `rssGrowthWindow`
// without falling below 90% of its peak.
std::optional<Anomaly> rssLeakAnomaly(const History& history, const DetectionThresholds& thresholds);

// The same climb on the memory footprint (or on resident memory when any footprint is 0), with a tail check.
// `baseline` ("memory_mb" statistics) gives the deviation.
std::optional<Anomaly> footprintLeakAnomaly(const History& history, const std::optional<SelectedBaseline>& baseline,
                                            const DetectionThresholds& thresholds);

// Footprint (or resident memory when the footprint is 0) at or above `rssCeilingBytes`.
std::optional<Anomaly> rssCeilingAnomaly(const ProcessSample& sample, const DetectionThresholds& thresholds);

// An application unresponsive for at least `threshold` seconds, as measured by the caller.
std::optional<Anomaly> hungAppAnomaly(const ProcessIdentity& identity, double unresponsiveSeconds, double threshold,
                                      const std::vector<double>& magnitudeCurve, Date detectedAt);

// ---- Baseline-relative rate rules: above a floor and far above the process's own robust baseline ----

// Interrupt wakeups per second ("wakeups_per_sec" baseline), corroborated by power or processor use.
std::optional<Anomaly> wakeupsAnomaly(const History& history, const std::optional<SelectedBaseline>& baseline,
                                      const DetectionThresholds& thresholds);
// Disk bytes per second ("disk_bytes_per_sec" baseline).
std::optional<Anomaly> diskThrashAnomaly(const History& history, const std::optional<SelectedBaseline>& baseline,
                                         const DetectionThresholds& thresholds);
// GPU percent ("gpu_percent" baseline); `secondsPerTick` converts machine-clock ticks to seconds.
std::optional<Anomaly> gpuSaturationAnomaly(const History& history, const std::optional<SelectedBaseline>& baseline,
                                            const DetectionThresholds& thresholds, double secondsPerTick);
// Network bytes per second ("net_bytes_per_sec" baseline).
std::optional<Anomaly> networkThroughputAnomaly(const History& history,
                                                const std::optional<SelectedBaseline>& baseline,
                                                const DetectionThresholds& thresholds);

// Whether the condition behind `kind` still holds at the newest samples (floors only, never the baseline):
// true, false, or nullopt when it cannot tell.
std::optional<bool> liveConditionActive(Anomaly::Kind kind, const History& history,
                                        const DetectionThresholds& thresholds);

// ---- Shared measurements ----

// Bytes in one mebibyte: anomalies give memory in mebibytes and disk and network rates in mebibytes per second.
inline constexpr double kMebibyte = 1048576.0;

// The most points an anomaly's magnitude curve keeps.
inline constexpr std::int64_t kCurvePoints = 120;

// Processor percent of one core over the last `recentTicks` intervals (all of them when the history is shorter);
// nullopt when the history has at most one sample, recentTicks <= 0, or an interval is invalid.
std::optional<double> instantaneousCPUPercent(const History& history, std::int64_t recentTicks);

// GPU percent over the last interval; nullopt without a valid last pair.
std::optional<double> instantaneousGPUPercent(const History& history);

// Keeps `targetCount` values picked at evenly spaced indices floor(n / t x i); returns the values unchanged when
// targetCount <= 0 or there are not more than targetCount of them.
std::vector<double> downsample(const std::vector<double>& values, std::int64_t targetCount);

}  // namespace quelvaris::DetectionRules
