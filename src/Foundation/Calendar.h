#pragma once

#include <time.h>

#include <optional>
#include <string>

#include "Foundation/Date.h"

namespace quelvaris {

// The civil fields of a date in one time zone.
struct DateComponents {
  int year = 0;
  int month = 0;    // 1...12
  int day = 0;      // 1...31
  int hour = 0;     // 0...23
  int minute = 0;   // 0...59
  int second = 0;   // 0...60
  int weekday = 0;  // 1 = Sunday ... 7 = Saturday
  friend bool operator==(const DateComponents&, const DateComponents&) = default;
};

// A Gregorian calendar in one time zone: UTC, a fixed offset from UTC, or a named zone of the system's time-zone
// database (including daylight-saving rules). Copyable; every operation is thread-safe.
class Calendar {
 public:
  static Calendar utc();
  // A zone at `secondsEastOfUTC` from UTC all year round.
  static Calendar fixedOffset(int secondsEastOfUTC);
  // A zone from the time-zone database, e.g. "Europe/Berlin"; nullopt when the name is unknown.
  static std::optional<Calendar> named(const std::string& zoneName);
  // The system's local zone: $TZ when set (as the C library reads it), else the system's configured zone.
  static Calendar current();

  DateComponents components(Date date) const;
  // The first moment of the civil day that contains `date`.
  Date startOfDay(Date date) const;
  // The first moment of the civil day `days` days after the one that contains `date` (negative goes back).
  Date startOfDay(Date date, int daysLater) const;
  int hour(Date date) const { return components(date).hour; }
  // 1 = Sunday ... 7 = Saturday.
  int weekday(Date date) const { return components(date).weekday; }
  // Seconds east of UTC in force at `date`.
  int secondsFromUTC(Date date) const;
  // "yyyy-MM-dd" of the civil day that contains `date`.
  std::string dayString(Date date) const;

 private:
  enum class Kind { fixed, named, local };
  Calendar(Kind kind, int offset, std::string zone) : kind_(kind), offset_(offset), zone_(std::move(zone)) {}
  // The civil time of `date` in this calendar's zone.
  tm civilTime(Date date) const;
  Kind kind_;
  int offset_;
  std::string zone_;
};

}  // namespace quelvaris
