/*
 * Chooses and words the one-line glance at a flagged process from machine-wide percentages the
 * caller supplies. shape classifies the current share against the usual one, and sentence runs the
 * same tests in the same order, so both agree when given the same thresholds. multipleText renders
 * the spike ratio.
 */
#include "Judgment/MachineGlance.h"

#include <cmath>

#include "Foundation/NumberText.h"
#include "Judgment/MachineLoad.h"

namespace quelvaris::MachineGlance {

namespace {

// The multiplication sign as a UTF-8 escape; every multiple ends with it.
constexpr std::string_view times = "\u00D7";

}  // namespace

Shape shape(double currentMachinePercent, double baselineMachinePercent, double spikeRatio, double nearZeroPercent) {
  // Tested before dividing, so a usual share below the threshold never becomes a ratio. For
  // example, baseline 0.2 with threshold 0.5 gives nearZeroBaseline.
  if (baselineMachinePercent < nearZeroPercent) return Shape::nearZeroBaseline();
  const double ratio = currentMachinePercent / baselineMachinePercent;
  if (ratio >= spikeRatio) return Shape::spike(ratio);
  return Shape::duration();
}

std::string sentence(Resource resource, double currentMachinePercent, double baselineMachinePercent,
                     std::string_view duration, bool durationIsMeaningful, double spikeRatio, double nearZeroPercent) {
  std::string text = MachineLoad::approxPercent(currentMachinePercent);
  text += resource == Resource::memory ? " of your memory" : " of your total processing power";
  // A zero baseline makes this infinite or NaN, but the near-zero branch below is taken first when
  // the threshold is positive. Example: current 40, baseline 10, spikeRatio 3 gives ratio 4 and ",
  // about 4× its usual".
  const double ratio = currentMachinePercent / baselineMachinePercent;
  if (baselineMachinePercent < nearZeroPercent) {
    text += ", normally almost none";
  } else if (ratio >= spikeRatio) {
    text += ", " + multipleText(ratio) + " its usual";
  } else if (resource == Resource::memory) {
    text += ", a little more than usual";
  } else if (durationIsMeaningful) {
    text += ", but non-stop ";
    text += duration;
  } else {
    text += ", above its usual";
  }
  return text;
}

std::string multipleText(double ratio) {
  if (ratio >= 10) {
    if (ratio < 1'000'000 && std::isfinite(ratio)) {
      return "about " + std::to_string(*roundedToInt64(ratio)) + std::string(times);
    }
    return "over a million" + std::string(times);
  }
  // Example: 3.26 becomes 32.6, rounds to 33 and gives 3.3, which is not whole, so "about 3.3×";
  // 2.96 rounds to 3.0, which is whole, so "about 3×".
  const double tenths = std::round(ratio * 10) / 10;
  const std::optional<std::int64_t> whole = roundedToInt64(tenths);
  if (whole && static_cast<double>(*whole) == tenths) {
    return "about " + std::to_string(*whole) + std::string(times);
  }
  return "about " + fixedText(tenths, 1) + std::string(times);
}

}  // namespace quelvaris::MachineGlance
