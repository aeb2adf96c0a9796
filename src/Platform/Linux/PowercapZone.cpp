/*
 * Finds the RAPL energy counters under a root's powercap class. discover keeps each intel-rapl
 * entry whose name and counter both read, and readEnergy rereads a zone's counter on demand.
 */
#include "Platform/Linux/PowercapZone.h"

#include <algorithm>
#include <system_error>

#include "Platform/Linux/SysfsEntries.h"

namespace quelvaris {

std::vector<PowercapZone> PowercapZone::discover(const std::filesystem::path& root) {
  std::vector<PowercapZone> zones;
  std::error_code error;
  std::filesystem::directory_iterator entries(root / "sys" / "class" / "powercap", error);
  if (error) return zones;
  for (const auto& entry : entries) {
    if (!entry.path().filename().string().starts_with("intel-rapl:")) continue;
    PowercapZone zone;
    zone.path = entry.path();
    auto name = sysfs::readText(zone.path / "name");
    // A zone whose counter cannot be read now is dropped, so each returned zone has answered
    // readEnergy once.
    if (!name || !zone.readEnergy()) continue;
    zone.name = *name;
    zone.maxEnergyRangeMicrojoules = sysfs::readUnsigned(zone.path / "max_energy_range_uj").value_or(0);
    zones.push_back(std::move(zone));
  }
  // Path order puts a package before its subzones: "intel-rapl:0" sorts before "intel-rapl:0:0".
  std::sort(zones.begin(), zones.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return zones;
}

std::optional<std::uint64_t> PowercapZone::readEnergy() const { return sysfs::readUnsigned(path / "energy_uj"); }

}  // namespace quelvaris
