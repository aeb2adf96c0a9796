#include "Collector/ProcessSample.h"

#include <array>
#include <utility>

namespace quelvaris {
namespace {

// The optional counters, in field order: missing or null reads as 0, and every one is always written.
using Counter = std::uint64_t ProcessSample::*;
constexpr std::array<std::pair<const char*, Counter>, 15> kCounters{{
    {"physFootprintBytes", &ProcessSample::physFootprintBytes},
    {"lifetimeMaxPhysFootprintBytes", &ProcessSample::lifetimeMaxPhysFootprintBytes},
    {"diskBytesRead", &ProcessSample::diskBytesRead},
    {"diskBytesWritten", &ProcessSample::diskBytesWritten},
    {"energyNanojoules", &ProcessSample::energyNanojoules},
    {"pCoreEnergyNanojoules", &ProcessSample::pCoreEnergyNanojoules},
    {"idleWakeups", &ProcessSample::idleWakeups},
    {"interruptWakeups", &ProcessSample::interruptWakeups},
    {"instructions", &ProcessSample::instructions},
    {"cycles", &ProcessSample::cycles},
    {"gpuTimeMachAbs", &ProcessSample::gpuTimeMachAbs},
    {"neuralFootprintBytes", &ProcessSample::neuralFootprintBytes},
    {"lifetimeMaxNeuralFootprintBytes", &ProcessSample::lifetimeMaxNeuralFootprintBytes},
    {"netBytesIn", &ProcessSample::netBytesIn},
    {"netBytesOut", &ProcessSample::netBytesOut},
}};

}  // namespace

OrderedJson ProcessSample::toJson() const {
  OrderedJson json = OrderedJson::object();
  json["identity"] = identity.toJson();
  json["timestamp"] = json::finite(timestamp.secondsSinceReferenceDate, "timestamp");
  json["cpuTimeSeconds"] = json::finite(cpuTimeSeconds, "cpuTimeSeconds");
  json["residentBytes"] = residentBytes;
  json["uptimeSeconds"] = json::finite(uptimeSeconds, "uptimeSeconds");
  for (const auto& [key, counter] : kCounters) json[key] = this->*counter;
  return json;
}

ProcessSample ProcessSample::fromJson(const Json& json) {
  ProcessSample sample;
  const Json* identity = json::member(json, "identity");
  if (identity == nullptr) throw JsonError("identity: missing required key");
  sample.identity = ProcessIdentity::fromJson(*identity);
  sample.timestamp = Date{json::required<double>(json, "timestamp")};
  sample.cpuTimeSeconds = json::required<double>(json, "cpuTimeSeconds");
  sample.residentBytes = json::required<std::uint64_t>(json, "residentBytes");
  sample.uptimeSeconds = json::required<double>(json, "uptimeSeconds");
  for (const auto& [key, counter] : kCounters) sample.*counter = json::optional<std::uint64_t>(json, key).value_or(0);
  return sample;
}

OrderedJson ProcessSample::arrayToJson(const std::vector<ProcessSample>& samples) {
  OrderedJson array = OrderedJson::array();
  for (const auto& sample : samples) array.push_back(sample.toJson());
  return array;
}

std::vector<ProcessSample> ProcessSample::arrayFromJson(const Json& json) {
  if (!json.is_array()) throw JsonError("expected an array of samples");
  std::vector<ProcessSample> samples;
  for (const auto& element : json) samples.push_back(fromJson(element));
  return samples;
}

}  // namespace quelvaris
