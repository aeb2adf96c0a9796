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

// A Gregorian calendar in one time zone: UTC, a fixed offset from UTC, or a zone of the system's time-zone database
// (/usr/share/zoneinfo, with its daylight-saving rules and history). Zones are read through a time-zone library,
// never through the process environment or the C library's global zone, so calendars are copyable values that any
// number of threads may use at once. Dates are taken to the whole second below; a date more than about 20000
// years from 1970 counts as the nearer end of that range, and NaN as its start.
class Calendar {
 public:
  static Calendar utc();
  // A zone at `secondsEastOfUTC` from UTC all year round.
  static Calendar fixedOffset(int secondsEastOfUTC);
  // A zone from the time-zone database, e.g. "Europe/Berlin"; nullopt when the name is unknown, empty, absolute
  // or holds "..".
  static std::optional<Calendar> named(const std::string& zoneName);
  // The system's local zone, read once here: when $TZ is set, the database zone it names ("Europe/Berlin",
  // ":Europe/Berlin" or "/usr/share/zoneinfo/Europe/Berlin"), else UTC (as the C library reads an empty or unknown
  // value; a POSIX rule such as "CET-1CEST,M3.5.0,M10.5.0/3" is read as UTC too); without $TZ the zone that
  // /etc/localtime names, else UTC.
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

  // The rules of one zone; defined where they are used.
  class Zone;

 private:
  explicit Calendar(std::shared_ptr<const Zone> zone) : zone_(std::move(zone)) {}
  std::shared_ptr<const Zone> zone_;
};

}  // namespace quelvaris
