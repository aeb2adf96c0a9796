#pragma once

#include <memory>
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
  int second = 0;   // 0...59
  int weekday = 0;  // 1 = Sunday ... 7 = Saturday
  friend bool operator==(const DateComponents&, const DateComponents&) = default;
};

// A Gregorian calendar in one time zone: UTC, a fixed offset from UTC, a zone of the system's time-zone database
// (/usr/share/zoneinfo, with its daylight-saving rules and history, and past the last change a zone file lists, the
// rule it ends with), or the C library's local zone. Calendars are copyable values that any number of threads may
// use at once, and none of them changes the process environment. Dates are taken to the whole second below; a
// date more than about 20000 years from 1970 counts as the nearer end of that range, and NaN as its start.
class Calendar {
 public:
  static Calendar utc();
  // A zone at `secondsEastOfUTC` from UTC all year round.
  static Calendar fixedOffset(int secondsEastOfUTC);
  // A zone from the time-zone database, e.g. "Europe/Berlin" or "posix/Europe/Berlin"; nullopt when the name is
  // unknown, empty, absolute, holds ".." or is not spelled as the database spells its zones.
  static std::optional<Calendar> named(const std::string& zoneName);
  // The system's local zone, exactly as the C library's localtime_r gives it: $TZ in every form the C library
  // reads (a database name with or without ':', a zone file's absolute path, a POSIX rule such as
  // "CET-1CEST,M3.5.0,M10.5.0/3"; an empty or unknown value reads as UTC), and without $TZ, /etc/localtime. The C
  // library reads $TZ again here (tzset); every local calendar follows the zone it read last, which is the
  // process's own as long as the process never changes its $TZ.
  static Calendar current();

  DateComponents components(Date date) const;
  // The first moment of the civil day that contains `date`: where the clocks skip its midnight, the moment they
  // jump; where they repeat it, the first of the two.
  Date startOfDay(Date date) const;
  // The first moment of the civil day `days` days after the one that contains `date` (negative goes back); a day
  // past the supported range counts as the nearer end of it.
  Date startOfDay(Date date, int daysLater) const;
  int hour(Date date) const { return components(date).hour; }
  // 1 = Sunday ... 7 = Saturday.
  int weekday(Date date) const { return components(date).weekday; }
  // Seconds east of UTC in force at `date`.
  int secondsFromUTC(Date date) const;
  // "yyyy-MM-dd" of the civil day that contains `date`.
  std::string dayString(Date date) const;

  // The rules of one zone; defined where they are used.
  class Zone;

 private:
  explicit Calendar(std::shared_ptr<const Zone> zone) : zone_(std::move(zone)) {}
  std::shared_ptr<const Zone> zone_;
};

}  // namespace quelvaris
