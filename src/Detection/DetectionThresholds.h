#pragma once

#include <cstdint>

namespace quelvaris {

// The tunable constants of the detection rules and the live condition check. Durations in seconds, percentages of
// one processor core (or of the GPU), byte counts in bytes. A default-constructed record holds the defaults.
struct DetectionThresholds {
  double sustainedCPUPercent = 80;
  double sustainedCPUWindow = 1500;
  double maximumSampleGap = 360;
  double chronicCPUPercent = 50;
  double cpuTimeRatio = 0.5;
  double cpuTimeRatioMinimumUptime = 21600;
  double cpuTimeRatioActivePercent = 20;
  double rssGrowthMultiple = 2.0;
  double rssGrowthWindow = 1800;
  std::uint64_t rssFloorBytes = 536870912;  // 2^29
  double leakTailGrowthMultiple = 1.05;
  std::uint64_t rssCeilingBytes = 17179869184ULL;  // 2^34
  double wakeupsFloorPerSecond = 150;
  double wakeupsWindow = 600;
  double wakeupsMADMultiplier = 8;
  double wakeupsMinimumCPUPercent = 3;
  double wakeupsFloorPowerWatts = 0.5;
  double diskFloorBytesPerSecond = 41943040;  // 40 x 2^20
  double diskWindow = 600;
  double diskMADMultiplier = 8;
  std::uint64_t footprintFloorBytes = 268435456;  // 2^28
  double gpuFloorPercent = 40;
  double gpuWindow = 600;
  double gpuMaximumSampleGap = 360;
  double gpuMADMultiplier = 8;
  double networkFloorBytesPerSecond = 26214400;  // 25 x 2^20
  double networkWindow = 600;
  double networkMADMultiplier = 8;
  std::int64_t warmUpObservations = 3;
  std::int64_t seasonalMinimumObservations = 5;

  friend bool operator==(const DetectionThresholds&, const DetectionThresholds&) = default;
};

}  // namespace quelvaris
