#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "Foundation/JsonFwd.h"

namespace quelvaris {

// A quantity that baselines are kept for. Observations of a metric are in the unit the detection rules compare
// against: percent of one core, mebibytes, wakeups per second, bytes per second, percent of GPU time.
enum class BaselineMetric {
  cpuPercent,
  memoryMB,
  wakeupsPerSecond,
  diskBytesPerSecond,
  gpuPercent,
  networkBytesPerSecond,
};

namespace baseline_metric {

// Every metric, in the order in which callers that walk all metrics walk them.
inline constexpr std::array<BaselineMetric, 6> allCases{
    BaselineMetric::cpuPercent,         BaselineMetric::memoryMB,   BaselineMetric::wakeupsPerSecond,
    BaselineMetric::diskBytesPerSecond, BaselineMetric::gpuPercent, BaselineMetric::networkBytesPerSecond};

// The metric's string value ("cpu_percent", "memory_mb", ...), used in JSON, store keys and tool arguments.
std::string_view rawValue(BaselineMetric metric);
// The metric whose string value equals `text` exactly (case-sensitive), else nullopt.
std::optional<BaselineMetric> fromRawValue(std::string_view text);

// In JSON a metric is its string value. fromJson throws JsonError for a non-string or an unknown value.
Json toJson(BaselineMetric metric);
BaselineMetric fromJson(const Json& json);

}  // namespace baseline_metric
}  // namespace quelvaris
