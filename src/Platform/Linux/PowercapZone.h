#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quelvaris {

// One RAPL energy counter of the powercap class (<root>/sys/class/powercap/intel-rapl:N[:M]).
struct PowercapZone {
  std::filesystem::path path;
  // The zone's "name": "package-0", "core", "uncore", "dram", "psys".
  std::string name;
  // The value at which energy_uj wraps to 0, microjoules; 0 when the zone does not say.
  std::uint64_t maxEnergyRangeMicrojoules = 0;

  friend bool operator==(const PowercapZone&, const PowercapZone&) = default;

  // Every RAPL zone and subzone with a readable name and energy counter, in name order.
  static std::vector<PowercapZone> discover(const std::filesystem::path& root = "/");

  // The zone's energy counter now, microjoules; nullopt when it cannot be read (it is root-only on most kernels).
  std::optional<std::uint64_t> readEnergy() const;
};

}  // namespace quelvaris
