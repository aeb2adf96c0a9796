#pragma once

#include <cstdint>

namespace quelvaris {

// The machine clock: nanoseconds of the boot-time clock, which keeps counting through suspend and is the clock the
// kernel measures process start times against. Its timebase is 1/1, so one tick is one nanosecond.
struct MachineClock {
  // Seconds per machine-clock tick.
  static constexpr double secondsPerTick = 1e-9;
  // The current reading, in ticks.
  static std::uint64_t now();
};

}  // namespace quelvaris
