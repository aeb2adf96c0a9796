/*
 * Converts samples, and lists of samples, to and from JSON. The fixed fields are written and read
 * one by one. The fifteen optional counters go through the kCounters table of member pointers,
 * which gives both directions the same keys. A new counter field appears in JSON only once it has
 * a table entry and the array size is raised.
 */
#include "Collector/ProcessSample.h"

#include <array>
#include <utility>

#include "Foundation/Json.h"

namespace quelvaris {
namespace {

// The optional counters, in field order: missing or null reads as 0, and every one is always written.
using Counter = std::uint64_t ProcessSample::*;
// Entry order is the key order written after uptimeSeconds; reading looks each key up by name, so
// order does not matter there.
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

void ProcessSample::writeJson(JsonWriter& writer) const {
  writer.beginObject();
  writer.key("identity");
  identity.writeJson(writer);
  writer.key("timestamp");
  writer.number(timestamp.secondsSinceReferenceDate);
  writer.key("cpuTimeSeconds");
  writer.number(cpuTimeSeconds);
  writer.key("residentBytes");
  writer.integer(residentBytes);
  writer.key("uptimeSeconds");
  writer.number(uptimeSeconds);
  for (const auto& [key, counter] : kCounters) {
    writer.key(key);
    writer.integer(this->*counter);
  }
  writer.endObject();
}

ProcessSample ProcessSample::fromJson(const Json& json) {
  ProcessSample sample;
  const Json* identity = json::member(json, "identity");
  // Checked here so that a missing identity fails with its own message before the nested reader
  // runs.
  if (identity == nullptr) throw JsonError("identity: missing required key");
  sample.identity = ProcessIdentity::fromJson(*identity);
  sample.timestamp = Date{json::required<double>(json, "timestamp")};
  sample.cpuTimeSeconds = json::required<double>(json, "cpuTimeSeconds");
  sample.residentBytes = json::required<std::uint64_t>(json, "residentBytes");
  sample.uptimeSeconds = json::required<double>(json, "uptimeSeconds");
  for (const auto& [key, counter] : kCounters) sample.*counter = json::optional<std::uint64_t>(json, key).value_or(0);
  return sample;
}

std::string ProcessSample::arrayJson(const std::vector<ProcessSample>& samples) {
  JsonWriter writer;
  // A sample's text is about 600 bytes.
  writer.reserve(2 + samples.size() * 640);
  writer.beginArray();
  for (const auto& sample : samples) sample.writeJson(writer);
  writer.endArray();
  return writer.take();
}

std::vector<ProcessSample> ProcessSample::arrayFromJson(const Json& json) {
  if (!json.is_array()) throw JsonError("expected an array of samples");
  std::vector<ProcessSample> samples;
  // The first element that fails to parse throws out of the loop, so no partial list is returned.
  for (const auto& element : json) samples.push_back(fromJson(element));
  return samples;
}

}  // namespace quelvaris
