/*
 * Reads CLOCK_BOOTTIME and folds its seconds and nanoseconds into one nanosecond tick count.
 */
#include "Collector/MachineClock.h"

#include <time.h>

namespace quelvaris {

std::uint64_t MachineClock::now() {
  timespec time{};
  ::clock_gettime(CLOCK_BOOTTIME, &time);
  return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(time.tv_nsec);
}

}  // namespace quelvaris
