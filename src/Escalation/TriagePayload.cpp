/*
 * Serializes triage payloads and their metric curves to JSON and reads them back. MetricCurves
 * drives both directions from one table of wire keys and member pointers, so a slot's key and
 * position are set in one place. TriagePayload writes its members in a fixed order into an ordered
 * object and reads every key by name.
 */
#include "Escalation/TriagePayload.h"

#include <array>
#include <utility>

#include "Foundation/Json.h"

namespace quelvaris {
namespace {

using CurveSlot = std::optional<std::vector<double>> MetricCurves::*;

// The wire key of every slot, in field order: one table serves writing and reading.
constexpr std::array<std::pair<const char*, CurveSlot>, 6> kCurveSlots{{
    {"cpu_percent", &MetricCurves::cpuPercent},
    {"rss_mb", &MetricCurves::rssMB},
    {"gpu_percent", &MetricCurves::gpuPercent},
    {"wakeups_per_second", &MetricCurves::wakeupsPerSecond},
    {"disk_bytes_per_second", &MetricCurves::diskBytesPerSecond},
    {"driving_metric_curve", &MetricCurves::drivingCurve},
}};

}  // namespace

OrderedJson MetricCurves::toJson() const {
  OrderedJson json = OrderedJson::object();
  for (const auto& [key, slot] : kCurveSlots) {
    // this->*slot picks the member that the table entry names; an absent slot is skipped, not
    // written as null.
    const auto& curve = this->*slot;
    if (!curve) continue;
    OrderedJson values = OrderedJson::array();
    // Each value passes through json::finite, so a non-finite value throws JsonError out of toJson
    // and no partial object is returned.
    for (double value : *curve) values.push_back(json::finite(value, key));
    json[key] = std::move(values);
  }
  return json;
}

MetricCurves MetricCurves::fromJson(const Json& json) {
  if (!json.is_object()) throw JsonError("metric_curves is not an object");
  MetricCurves curves;
  for (const auto& [key, slot] : kCurveSlots) {
    const Json* values = json::member(json, key);
    // A missing key leaves the slot absent; a present empty array sets an empty vector, which
    // operator== tells apart from absent.
    if (values == nullptr) continue;
    if (!values->is_array()) throw JsonError(std::string(key) + " is not an array");
    std::vector<double> curve;
    for (const auto& value : *values) curve.push_back(json::as<double>(value, key));
    curves.*slot = std::move(curve);
  }
  return curves;
}

OrderedJson TriagePayload::toJson() const {
  OrderedJson json = OrderedJson::object();
  json["schema_version"] = schemaVersion;
  json["bundle_id"] = bundleID;
  json["app_version"] = appVersion;
  json["os_version"] = osVersion;
  if (hardwareClass) json["hardware_class"] = *hardwareClass;
  json["anomaly_type"] = anomalyType;
  json["install_source"] = installSource;
  json["summary"] = summary;
  json["metric_curves"] = metricCurves.toJson();
  return json;
}

// The text keeps toJson's field order, because OrderedJson keeps insertion order.
std::string TriagePayload::encoded() const { return json::dump(toJson()); }

TriagePayload TriagePayload::fromJson(const Json& json) {
  TriagePayload payload;
  payload.schemaVersion = json::required<std::string>(json, "schema_version");
  payload.bundleID = json::required<std::string>(json, "bundle_id");
  payload.appVersion = json::required<std::string>(json, "app_version");
  payload.osVersion = json::required<std::string>(json, "os_version");
  payload.hardwareClass = json::optional<std::string>(json, "hardware_class");
  payload.anomalyType = json::required<std::string>(json, "anomaly_type");
  payload.installSource = json::required<std::string>(json, "install_source");
  payload.summary = json::required<std::string>(json, "summary");
  const Json* curves = json::member(json, "metric_curves");
  // Unlike hardware_class, a missing metric_curves is an error; a present value that is not an
  // object is refused inside MetricCurves::fromJson.
  if (curves == nullptr) throw JsonError("triage payload without metric_curves");
  payload.metricCurves = MetricCurves::fromJson(*curves);
  return payload;
}

}  // namespace quelvaris
