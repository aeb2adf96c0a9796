#pragma once

#include <string>
#include <string_view>

namespace quelvaris {

// The one-line glance at a flagged process: its share of the machine's processing power or memory and how that
// compares with what is usual for it. The host computes every number; these functions only choose and phrase.
namespace MachineGlance {

enum class Resource { processor, memory };

// How the current share relates to the usual one.
struct Shape {
  enum class Kind { spike, duration, nearZeroBaseline };

  Kind kind = Kind::duration;
  // current ÷ usual; meaningful for spikes only.
  double multiple = 0;

  static Shape spike(double multiple) { return Shape{Kind::spike, multiple}; }
  static Shape duration() { return Shape{Kind::duration, 0}; }
  static Shape nearZeroBaseline() { return Shape{Kind::nearZeroBaseline, 0}; }

  // Same kind and, for spikes, multiples equal as numbers (a NaN multiple equals nothing).
  friend bool operator==(const Shape& a, const Shape& b) {
    return a.kind == b.kind && (a.kind != Kind::spike || a.multiple == b.multiple);
  }
};

// nearZeroBaseline when the usual share is below `nearZeroPercent`; otherwise spike(ratio) when current ÷ usual
// is at least `spikeRatio`; otherwise duration (also whenever the usual share or the ratio is NaN).
Shape shape(double currentMachinePercent, double baselineMachinePercent, double spikeRatio, double nearZeroPercent);

// approxPercent(current) + " of your memory" / " of your total processing power" + an ending: ", normally almost
// none" (usual share below `nearZeroPercent`), ", about N× its usual" (ratio at least `spikeRatio`), ", a little
// more than usual" (memory), ", but non-stop " + `duration` (processor, when `durationIsMeaningful`), else
// ", above its usual".
std::string sentence(Resource resource, double currentMachinePercent, double baselineMachinePercent,
                     std::string_view duration, bool durationIsMeaningful, double spikeRatio, double nearZeroPercent);

// A ratio as "about N×" (× is U+00D7): from 10 the whole number (halves away from zero), "over a million×" from
// 1,000,000 or when not finite; below 10 (or NaN) rounded to one decimal, written without the decimal when it is
// whole and fits a signed 64-bit integer ("about 3×", "about 3.3×").
std::string multipleText(double ratio);

}  // namespace MachineGlance
}  // namespace quelvaris
