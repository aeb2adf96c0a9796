#pragma once

#include <compare>

namespace quelvaris {

// A point in time: seconds since 2001-01-01 00:00:00 UTC, the form every store keeps on disk.
struct Date {
  // Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
  static constexpr double kUnixEpochOffset = 978307200.0;

  double secondsSinceReferenceDate = 0;

  // The default for a time that was never set: 0001-01-01 00:00:00 UTC as the traditional (Julian before 1582)
  // calendar counts it, the value such files have always held.
  static constexpr Date distantPast() { return Date{-63114076800.0}; }

  static constexpr Date fromUnixSeconds(double unixSeconds) { return Date{unixSeconds - kUnixEpochOffset}; }
  constexpr double unixSeconds() const { return secondsSinceReferenceDate + kUnixEpochOffset; }

  // Seconds from `other` to this date (positive when this date is later).
  constexpr double timeIntervalSince(Date other) const {
    return secondsSinceReferenceDate - other.secondsSinceReferenceDate;
  }
  constexpr Date addingSeconds(double seconds) const { return Date{secondsSinceReferenceDate + seconds}; }

  friend constexpr bool operator==(Date, Date) = default;
  friend constexpr auto operator<=>(Date a, Date b) {
    return a.secondsSinceReferenceDate <=> b.secondsSinceReferenceDate;
  }
};

}  // namespace quelvaris
