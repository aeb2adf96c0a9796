#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "Platform/Linux/HwmonSensors.h"

namespace quelvaris {

// The processor die's temperature from the hardware-monitoring chips.
struct SoCTemperature {
  SoCTemperature() = delete;

  // hottest() of the temperatures under <root>/sys/class/hwmon; nullopt when there are none.
  static std::optional<double> read(const std::filesystem::path& root = "/");

  // Readings outside (-50, 150) degrees and sensors whose name contains "tcal" (any case, a calibration value)
  // are ignored; of the rest, the hottest whose name contains "tdie" (any case) when there is one, else the
  // hottest of all; nullopt when nothing counts.
  static std::optional<double> hottest(const std::vector<HwmonTemperature>& temperatures);
};

}  // namespace quelvaris
