#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Foundation/JsonFwd.h"

namespace quelvaris {

// The magnitude curve of a triage payload, placed in the slot of its metric. Every slot may be absent; an absent
// slot is left out of the JSON.
struct MetricCurves {
  std::optional<std::vector<double>> cpuPercent{};            // "cpu_percent"
  std::optional<std::vector<double>> rssMB{};                 // "rss_mb"
  std::optional<std::vector<double>> gpuPercent{};            // "gpu_percent"
  std::optional<std::vector<double>> wakeupsPerSecond{};      // "wakeups_per_second"
  std::optional<std::vector<double>> diskBytesPerSecond{};    // "disk_bytes_per_second"
  std::optional<std::vector<double>> drivingCurve{};          // "driving_metric_curve"

  // The present slots in field order. Throws JsonError for a non-finite value.
  OrderedJson toJson() const;
  // Every key optional (missing or null = absent); a present value must be an array of numbers. Throws JsonError.
  static MetricCurves fromJson(const Json& json);

  friend bool operator==(const MetricCurves&, const MetricCurves&) = default;
};

// What the system tells the remote expert service about one anomaly. JSON form: one object with snake-case keys in
// field order (not sorted): "schema_version", "bundle_id", "app_version", "os_version", "hardware_class" (only when
// present), "anomaly_type", "install_source", "summary", "metric_curves".
struct TriagePayload {
  static constexpr const char* kSchemaVersion = "0.1.0";

  std::string schemaVersion = kSchemaVersion;
  std::string bundleID;
  std::string appVersion;
  std::string osVersion;
  std::optional<std::string> hardwareClass;
  std::string anomalyType;
  std::string installSource;
  std::string summary;
  MetricCurves metricCurves;

  // Throws JsonError for a non-finite curve value.
  OrderedJson toJson() const;
  // The compact JSON text of toJson(): the exact body of a triage request. Throws JsonError.
  std::string encoded() const;
  // Every key required and a string, except "hardware_class" (missing or null = absent) and "metric_curves" (an
  // object). Unknown keys are ignored. Throws JsonError.
  static TriagePayload fromJson(const Json& json);

  friend bool operator==(const TriagePayload&, const TriagePayload&) = default;
};

}  // namespace quelvaris
