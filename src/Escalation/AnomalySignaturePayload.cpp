/*
 * Converts an anomaly signature payload to and from snake_case JSON, with process, anomaly and
 * environment sections nested beside the top-level fields. toJson leaves out optional fields that
 * are absent and rejects non-finite numbers. fromJson requires each non-optional key and section
 * and throws JsonError at the first one that is missing or of the wrong type, so no partly filled
 * payload is returned.
 */
#include "Escalation/AnomalySignaturePayload.h"

#include "Foundation/Json.h"

namespace quelvaris {

Json AnomalySignaturePayload::toJson() const {
  Json processJson = {{"kind", process.kind},
                      {"executable_name", process.executableName},
                      {"install_source", process.installSource}};
  // Absent bundle and version values are left out of the JSON rather than written as null.
  if (process.bundleID) processJson["bundle_id"] = *process.bundleID;
  if (process.appVersion) processJson["app_version"] = *process.appVersion;

  Json curve = Json::array();
  // Each point passes through json::finite, so a NaN or infinite value throws JsonError naming
  // magnitude_curve and no JSON is produced.
  for (double value : anomaly.magnitudeCurve) curve.push_back(json::finite(value, "magnitude_curve"));
  Json anomalyJson = {{"type", anomaly.type}, {"window_seconds", anomaly.windowSeconds}, {"magnitude_curve", curve}};
  if (anomaly.baselineValue) anomalyJson["baseline_value"] = json::finite(*anomaly.baselineValue, "baseline_value");

  return {{"schema_version", schemaVersion},
          {"platform", platform},
          {"process", std::move(processJson)},
          {"anomaly", std::move(anomalyJson)},
          {"environment", {{"os_version", environment.osVersion}, {"hardware_class", environment.hardwareClass}}},
          {"observed_at", observedAt}};
}

AnomalySignaturePayload AnomalySignaturePayload::fromJson(const Json& json) {
  AnomalySignaturePayload payload;
  payload.schemaVersion = json::required<std::string>(json, "schema_version");
  payload.platform = json::required<std::string>(json, "platform");
  payload.observedAt = json::required<std::string>(json, "observed_at");

  const Json* process = json::member(json, "process");
  // json::member returns null for a missing section; this check throws before the pointer is
  // dereferenced.
  if (process == nullptr) throw JsonError("process: missing required key");
  payload.process.kind = json::required<std::string>(*process, "kind");
  payload.process.executableName = json::required<std::string>(*process, "executable_name");
  payload.process.bundleID = json::optional<std::string>(*process, "bundle_id");
  payload.process.appVersion = json::optional<std::string>(*process, "app_version");
  payload.process.installSource = json::required<std::string>(*process, "install_source");

  const Json* anomaly = json::member(json, "anomaly");
  if (anomaly == nullptr) throw JsonError("anomaly: missing required key");
  payload.anomaly.type = json::required<std::string>(*anomaly, "type");
  payload.anomaly.windowSeconds = json::required<std::int64_t>(*anomaly, "window_seconds");
  const Json* curve = json::member(*anomaly, "magnitude_curve");
  // A curve that is missing or not an array is rejected; an empty array gives an empty curve.
  if (curve == nullptr || !curve->is_array()) throw JsonError("magnitude_curve: expected an array");
  // json::as<double> throws for any element that is not a number, naming magnitude_curve.
  for (const auto& value : *curve) payload.anomaly.magnitudeCurve.push_back(json::as<double>(value, "magnitude_curve"));
  // A missing baseline_value leaves baselineValue empty, just as toJson writes the key only when a
  // value is present.
  payload.anomaly.baselineValue = json::optional<double>(*anomaly, "baseline_value");

  const Json* environment = json::member(json, "environment");
  if (environment == nullptr) throw JsonError("environment: missing required key");
  payload.environment.osVersion = json::required<std::string>(*environment, "os_version");
  payload.environment.hardwareClass = json::required<std::string>(*environment, "hardware_class");
  return payload;
}

}  // namespace quelvaris
