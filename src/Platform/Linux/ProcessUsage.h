#pragma once

#include <cstdint>

namespace quelvaris {

// One process's usage counters as the kernel accounts them, read at one moment. Counters the kernel does not keep
// on this platform (energy, idle wakeups, instructions, cycles, neural-engine footprints) stay 0.
struct ProcessUsage {
  // User plus system CPU time, seconds.
  double cpuTimeSeconds = 0;
  std::uint64_t residentBytes = 0;
  // Start time in machine-clock ticks (nanoseconds of the boot-time clock).
  std::uint64_t startAbsTime = 0;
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
  std::uint64_t neuralFootprintBytes = 0;
  std::uint64_t lifetimeMaxNeuralFootprintBytes = 0;

  friend bool operator==(const ProcessUsage&, const ProcessUsage&) = default;
};

}  // namespace quelvaris
