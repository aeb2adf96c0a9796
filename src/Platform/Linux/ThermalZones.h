#pragma once

#include <filesystem>

namespace quelvaris {

// How hot the machine runs by the trip points of its thermal zones (<root>/sys/class/thermal/thermal_zoneN).
namespace thermal_zones {

// The most severe trip point any zone has reached (its temperature at or above the trip's): 3 for "hot" or
// "critical", 2 for "passive" (the kernel throttles), 1 for "active" (fans), 0 when none is reached or there are
// no readable zones. Trips at or below 0 millidegrees are disabled ones and never count.
int level(const std::filesystem::path& root = "/");

}  // namespace thermal_zones
}  // namespace quelvaris
