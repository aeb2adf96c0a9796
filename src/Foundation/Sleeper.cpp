#include "Foundation/Sleeper.h"

#include <chrono>
#include <condition_variable>

#include "Foundation/Clock.h"

namespace quelvaris {

bool SystemSleeper::sleep(double seconds, std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  if (stop.stop_requested()) return false;
  if (!(seconds > 0)) return true;
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // Nothing notifies the condition: the wait ends at the deadline or, through the stop token, on a stop request.
  const auto never = [] { return false; };
  const Clock::time_point now = Clock::now();
  // How far the clock can still count, less a second so that rounding the wait to clock ticks never passes the
  // end. A longer wait (infinity included) has no deadline the clock can name: only a stop request ends it.
  const double room = std::chrono::duration<double>(Clock::time_point::max() - now).count() - 1;
  if (seconds >= room) {
    wake.wait(lock, stop, never);
    return false;
  }
  const auto deadline = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  wake.wait_until(lock, stop, deadline, never);
  return !stop.stop_requested();
}

SystemSleeper& SystemSleeper::shared() {
  static SystemSleeper sleeper;
  return sleeper;
}

bool ManualSleeper::sleep(double seconds, std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(seconds);
  }
  if (stop.stop_requested()) return false;
  if (clock_ != nullptr && seconds > 0) clock_->advance(seconds);
  return true;
}

std::vector<double> ManualSleeper::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace quelvaris
