/*
 * Picks one processor temperature from the hwmon readings, preferring a die sensor over the rest.
 */
#include "Collector/SoCTemperature.h"

#include <algorithm>

#include "Foundation/Unicode.h"

namespace quelvaris {

std::optional<double> SoCTemperature::read(const std::filesystem::path& root) {
  return hottest(HwmonTemperature::readAll(root));
}

std::optional<double> SoCTemperature::hottest(const std::vector<HwmonTemperature>& temperatures) {
  std::optional<double> overall;
  std::optional<double> die;
  for (const HwmonTemperature& temperature : temperatures) {
    double celsius = temperature.celsius;
    if (!(celsius > -50 && celsius < 150)) continue;
    std::string name = unicode::caseFold(temperature.name);
    if (name.find("tcal") != std::string::npos) continue;
    overall = std::max(overall.value_or(celsius), celsius);
    if (name.find("tdie") != std::string::npos) die = std::max(die.value_or(celsius), celsius);
  }
  // Readings Tctl 70, Tdie 65 and Tcal 40 give 65: Tcal is skipped, and although the overall
  // maximum is 70, the tdie match wins.
  return die ? die : overall;
}

}  // namespace quelvaris
