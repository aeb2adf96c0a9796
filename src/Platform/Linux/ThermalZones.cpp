/*
 * Scans every thermal zone with a readable temperature and keeps the highest severity among the
 * trip points it has reached.
 */
#include "Platform/Linux/ThermalZones.h"

#include <algorithm>
#include <string>

#include "Platform/Linux/SysfsEntries.h"

namespace quelvaris::thermal_zones {

namespace {

// Unknown trip types rank 0 and never raise the level.
int severity(const std::string& type) {
  if (type == "hot" || type == "critical") return 3;
  if (type == "passive") return 2;
  if (type == "active") return 1;
  return 0;
}

}  // namespace

int level(const std::filesystem::path& root) {
  int worst = 0;
  for (const auto& zone : sysfs::numberedEntries(root / "sys" / "class" / "thermal", "thermal_zone")) {
    auto temperature = sysfs::readSigned(zone / "temp");
    if (!temperature) continue;
    // Reads trips from index 0 until the first without a type file; e.g. 85000 against passive
    // 80000 and critical 100000 gives 2.
    for (int trip = 0;; ++trip) {
      std::string prefix = "trip_point_" + std::to_string(trip);
      auto type = sysfs::readText(zone / (prefix + "_type"));
      if (!type) break;
      auto tripTemperature = sysfs::readSigned(zone / (prefix + "_temp"));
      if (!tripTemperature || *tripTemperature <= 0 || *temperature < *tripTemperature) continue;
      worst = std::max(worst, severity(*type));
    }
  }
  return worst;
}

}  // namespace quelvaris::thermal_zones
