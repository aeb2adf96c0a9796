#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quelvaris {

// One temperature input of a hardware-monitoring chip.
struct HwmonTemperature {
  // The chip's name, a space and the input's label ("k10temp Tdie"); just the chip's name when the input has no
  // label.
  std::string name;
  double celsius = 0;

  friend bool operator==(const HwmonTemperature&, const HwmonTemperature&) = default;

  // Every readable temp<N>_input of every chip under <root>/sys/class/hwmon, chips and inputs in number order.
  // Inputs that cannot be read or parsed are left out.
  static std::vector<HwmonTemperature> readAll(const std::filesystem::path& root = "/");
};

}  // namespace quelvaris
