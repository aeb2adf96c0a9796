#pragma once

#include <mutex>

#include "Foundation/Date.h"

namespace quelvaris {

// The source of wall-clock time. Injected everywhere a component reads "now", so tests can fix it.
class Clock {
 public:
  virtual ~Clock() = default;
  // The current wall-clock time.
  virtual Date now() const = 0;
};

// Reads the system's real-time clock.
class SystemClock final : public Clock {
 public:
  Date now() const override;
  // One shared instance for production call sites.
  static const SystemClock& shared();
};

// A clock that only moves when told to. Thread-safe.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Date start = Date{0}) : now_(start) {}
  Date now() const override;
  void set(Date date);
  void advance(double seconds);

 private:
  mutable std::mutex mutex_;
  Date now_;
};

}  // namespace quelvaris
