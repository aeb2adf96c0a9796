#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Collector/ProcessIdentity.h"
#include "Foundation/Date.h"
#include "Foundation/JsonFwd.h"
#include "Foundation/JsonWriter.h"

namespace quelvaris {

// One process's cumulative usage counters at one moment of a sampling pass.
struct ProcessSample {
  ProcessIdentity identity;
  // When the sampling pass began; every sample of one pass carries the same value.
  Date timestamp;
  double cpuTimeSeconds = 0;
  std::uint64_t residentBytes = 0;
  // Seconds since the process started, at the pass's machine-clock reading.
  double uptimeSeconds = 0;
  std::uint64_t physFootprintBytes = 0;
  std::uint64_t lifetimeMaxPhysFootprintBytes = 0;
  std::uint64_t diskBytesRead = 0;
  std::uint64_t diskBytesWritten = 0;
  std::uint64_t energyNanojoules = 0;
  std::uint64_t pCoreEnergyNanojoules = 0;
  std::uint64_t idleWakeups = 0;
  std::uint64_t interruptWakeups = 0;
  std::uint64_t instructions = 0;
  std::uint64_t cycles = 0;
  std::uint64_t gpuTimeMachAbs = 0;
  std::uint64_t neuralFootprintBytes = 0;
  std::uint64_t lifetimeMaxNeuralFootprintBytes = 0;
  std::uint64_t netBytesIn = 0;
  std::uint64_t netBytesOut = 0;

  friend bool operator==(const ProcessSample&, const ProcessSample&) = default;

  // Writes the JSON form, keys in field order. Throws JsonError when timestamp, cpuTimeSeconds or uptimeSeconds
  // is not finite.
  void writeJson(JsonWriter& writer) const;
  // Strict reading: identity, timestamp, cpuTimeSeconds, residentBytes and uptimeSeconds required; every other
  // counter missing or null = 0. Throws JsonError.
  static ProcessSample fromJson(const Json& json);

  // The JSON array form of a list of samples, as text; one bad record fails the whole array (JsonError).
  static std::string arrayJson(const std::vector<ProcessSample>& samples);
  static std::vector<ProcessSample> arrayFromJson(const Json& json);
};

}  // namespace quelvaris
