#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Foundation/JsonFwd.h"
#include "Platform/Linux/DrmClientReader.h"
#include "Platform/Linux/DrmDeviceFigures.h"

namespace quelvaris {

// GPU time per process and the device-wide GPU figures. On Linux the per-process time comes from the DRM fdinfo
// of every process's GPU clients (engine busy time in nanoseconds, which is machine-clock ticks) and the device
// figures from the drivers' sysfs files. Every failure gives an empty reading or drops the process concerned.
class GPUSampler {
 public:
  // Device-wide utilisation, as the driver reports it.
  struct DeviceSnapshot {
    double deviceUtilizationPercent = 0;
    double rendererUtilizationPercent = 0;
    double tilerUtilizationPercent = 0;
    std::uint64_t inUseSystemMemoryBytes = 0;

    friend bool operator==(const DeviceSnapshot&, const DeviceSnapshot&) = default;

    // JSON form: the four keys, always written. Throws JsonError for a non-finite percentage.
    OrderedJson toJson() const;
    // All four keys required. Throws JsonError.
    static DeviceSnapshot fromJson(const Json& json);
  };

  struct Reading {
    // GPU time per process id, machine-clock ticks (cumulative).
    std::unordered_map<std::int32_t, std::uint64_t> gpuTimeByPID;
    std::optional<DeviceSnapshot> device;

    friend bool operator==(const Reading&, const Reading&) = default;
    static Reading empty() { return {}; }
  };

  GPUSampler() = delete;

  // Reads this machine. Safe from any thread: the calls share one reader, which remembers which descriptors are
  // GPU clients, behind a lock.
  static Reading read();

  // Reads through `clients` and the device files under `root` (tests point both at a fixture tree).
  static Reading read(DrmClientReader& clients, const std::filesystem::path& root);

  // Per-process sums of `clients`: a client behind several descriptors counts once (at its first process); a
  // process with any client whose time is unknown, or whose sum overflows 64 bits, is left out entirely rather
  // than reported with a partial sum; a client with no engine lines counts as 0.
  static std::unordered_map<std::int32_t, std::uint64_t> aggregate(const std::vector<DrmClient>& clients);

  // The device snapshot of driver figures: utilisation and system memory in use; renderer and tiler 0, since
  // Linux drivers publish no such split.
  static DeviceSnapshot snapshot(const DrmDeviceFigures& figures);

  // The process id of a creator text of the form "pid 123, name": "pid " then a non-empty run of digits followed
  // by ", ", parsing as a 32-bit id greater than 0; nullopt for anything else.
  static std::optional<std::int32_t> parseCreatorPID(std::string_view text);
};

}  // namespace quelvaris
