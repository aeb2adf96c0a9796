/*
 * Collects every temperature input of the hardware-monitoring chips under a root. Chips come in
 * number order from sysfs::numberedEntries, each chip's folder is scanned for temp<N>_input names,
 * and each input is read, converted from millidegrees to degrees and named after its chip and
 * optional label.
 */
#include "Platform/Linux/HwmonSensors.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "Platform/Linux/SysfsEntries.h"

namespace quelvaris {

namespace {

// The N of every temp<N>_input entry of a chip, ascending.
std::vector<unsigned> temperatureInputs(const std::filesystem::path& chip) {
  constexpr std::string_view prefix = "temp";
  constexpr std::string_view suffix = "_input";
  std::vector<unsigned> numbers;
  std::error_code error;
  std::filesystem::directory_iterator entries(chip, error);
  if (error) return numbers;
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    const char* begin = name.data() + prefix.size();
    const char* end = name.data() + name.size() - suffix.size();
    unsigned number = 0;
    auto [stop, parseError] = std::from_chars(begin, end, number);
    // A full parse with at least one digit is required, so "temp_input" and "temp1a_input" are
    // skipped; "temp12_input" gives 12.
    if (parseError == std::errc() && stop == end && begin != end) numbers.push_back(number);
  }
  // Directory order is unspecified; sorting gives the number order that readAll reports.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

}  // namespace

std::vector<HwmonTemperature> HwmonTemperature::readAll(const std::filesystem::path& root) {
  std::vector<HwmonTemperature> temperatures;
  for (const auto& chip : sysfs::numberedEntries(root / "sys" / "class" / "hwmon", "hwmon")) {
    std::string chipName = sysfs::readText(chip / "name").value_or("");
    for (unsigned number : temperatureInputs(chip)) {
      std::string prefix = "temp" + std::to_string(number);
      auto millidegrees = sysfs::readSigned(chip / (prefix + "_input"));
      // An input that vanished or holds no number is skipped rather than reported as 0.
      if (!millidegrees) continue;
      std::string name = chipName;
      if (auto label = sysfs::readText(chip / (prefix + "_label")); label && !label->empty()) {
        // Without a chip name the label stands alone, with no leading space.
        name += (name.empty() ? "" : " ") + *label;
      }
      // 42500 millidegrees becomes 42.5 degrees.
      temperatures.push_back(HwmonTemperature{name, static_cast<double>(*millidegrees) / 1000.0});
    }
  }
  return temperatures;
}

}  // namespace quelvaris
