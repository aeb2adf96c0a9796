/*
 * SystemClock reads the kernel's real-time clock; ManualClock holds a Date that set and advance
 * change under one mutex.
 */
#include "Foundation/Clock.h"

#include <time.h>

namespace quelvaris {

Date SystemClock::now() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Seconds and nanoseconds add as one double: 5 s plus 250000000 ns gives 5.25.
  return Date::fromUnixSeconds(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9);
}

const SystemClock& SystemClock::shared() {
  static const SystemClock clock;
  return clock;
}

Date ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::set(Date date) {
  std::lock_guard lock(mutex_);
  now_ = date;
}

void ManualClock::advance(double seconds) {
  std::lock_guard lock(mutex_);
  now_ = now_.addingSeconds(seconds);
}

}  // namespace quelvaris
