#include "Foundation/Sleeper.h"

#include <chrono>
#include <condition_variable>

#include "Foundation/Clock.h"

namespace quelvaris {

bool SystemSleeper::sleep(double seconds, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  if (!(seconds > 0)) return true;
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  const auto duration = std::chrono::duration<double>(seconds);
  // Nothing notifies the condition: the wait ends at the timeout or, through the stop token, on a stop request.
  wake.wait_for(lock, stop, std::chrono::duration_cast<std::chrono::nanoseconds>(duration), [] { return false; });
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
