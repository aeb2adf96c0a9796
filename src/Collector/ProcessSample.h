#pragma once

#include <cstdint>
#include <vector>

#include "Collector/ProcessIdentity.h"
#include "Foundation/Date.h"
#include "Foundation/Json.h"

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

  // JSON form with keys in field order. Throws JsonError when cpuTimeSeconds or uptimeSeconds is not finite.
  OrderedJson toJson() const;
  // Strict reading: identity, timestamp, cpuTimeSeconds, residentBytes and uptimeSeconds required; every other
  // counter missing or null = 0. Throws JsonError.
  static ProcessSample fromJson(const Json& json);

  // The JSON array form of a list of samples; one bad record fails the whole array.
  static OrderedJson arrayToJson(const std::vector<ProcessSample>& samples);
  static std::vector<ProcessSample> arrayFromJson(const Json& json);
};

}  // namespace quelvaris
