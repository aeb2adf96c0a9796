#pragma once

#include <mutex>
#include <stop_token>
#include <vector>

namespace quelvaris {

class ManualClock;

// Waits between polls and retries. Injected so tests never sleep for real.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Waits `seconds` (negative and NaN count as zero; infinity waits for `stop` alone). Returns false, early, when
  // `stop` is requested before or during the wait; true when the full time passed.
  virtual bool sleep(double seconds, std::stop_token stop = {}) = 0;
};

// Sleeps for real, waking at once on a stop request.
class SystemSleeper final : public Sleeper {
 public:
  bool sleep(double seconds, std::stop_token stop = {}) override;
  static SystemSleeper& shared();
};

// Returns at once, records every requested wait and, when given a clock, advances it by the wait. Thread-safe.
class ManualSleeper final : public Sleeper {
 public:
  explicit ManualSleeper(ManualClock* clock = nullptr) : clock_(clock) {}
  bool sleep(double seconds, std::stop_token stop = {}) override;
  std::vector<double> requests() const;

 private:
  ManualClock* clock_;
  mutable std::mutex mutex_;
  std::vector<double> requests_;
};

}  // namespace quelvaris
