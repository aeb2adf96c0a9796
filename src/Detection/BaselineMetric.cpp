/*
 * Converts baseline metrics to and from their string values; parsing walks allCases and compares
 * each rawValue, so the two directions stay consistent by construction.
 */
#include "Detection/BaselineMetric.h"

#include <string>

#include "Foundation/Json.h"

namespace quelvaris::baseline_metric {

std::string_view rawValue(BaselineMetric metric) {
  switch (metric) {
    case BaselineMetric::cpuPercent: return "cpu_percent";
    case BaselineMetric::memoryMB: return "memory_mb";
    case BaselineMetric::wakeupsPerSecond: return "wakeups_per_sec";
    case BaselineMetric::diskBytesPerSecond: return "disk_bytes_per_sec";
    case BaselineMetric::gpuPercent: return "gpu_percent";
    case BaselineMetric::networkBytesPerSecond: return "net_bytes_per_sec";
  }
  // Reached only for a value outside the enumerators, since every case returns above.
  return "cpu_percent";
}

std::optional<BaselineMetric> fromRawValue(std::string_view text) {
  for (auto metric : allCases) {
    if (rawValue(metric) == text) return metric;
  }
  return std::nullopt;
}

Json toJson(BaselineMetric metric) { return std::string(rawValue(metric)); }

BaselineMetric fromJson(const Json& json) {
  // An unknown string passes the type check and fails here instead.
  const auto metric = fromRawValue(json::as<std::string>(json, "metric"));
  if (!metric) throw JsonError("metric: not a known metric");
  return *metric;
}

}  // namespace quelvaris::baseline_metric
