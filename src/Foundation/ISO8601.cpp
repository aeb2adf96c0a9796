/*
 * Converts between a Date and the fixed 20-character UTC form through whole unix seconds. string
 * floors and clamps the instant, splits it into days and seconds of day and turns the days into a
 * civil date. parse checks the punctuation positions, then that every field is digits, then each
 * field's range, and only then sums the fields back into seconds.
 */
#include "Foundation/ISO8601.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Foundation/NumberText.h"

namespace quelvaris::iso8601 {
namespace {

// Days from 1970-01-01 to the civil date, proleptic Gregorian (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Counts January and February as the end of the previous year, so the leap day is the last day
  // of a year. The month expression maps March to 0 and February to 11. Example: 2000-03-01 keeps
  // year 2000, era 5, yearOfEra 0, dayOfYear 0, and gives 5 * 146097 - 719468 = 11017.
  year -= month <= 2;
  // Floors the division for negative years: year -1 gives (-1 - 399) / 400 = -1, so yearOfEra
  // stays within 0...399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil civilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return Civil{static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2), month, day};
}

// Reads exactly `count` ASCII digits with no sign. The caller must keep at + count within the
// text; parse checks the size of 20 first.
bool digits(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

// `month` must be 1...12. parse's || checks the month range before it reaches this call. Example:
// 1900-02 gives 28 and 2000-02 gives 29.
unsigned daysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::string string(Date date) {
  // The clamp bounds are in seconds, as doubles: 0000-01-01T00:00:00Z and one second before
  // 10000-01-01. NaN has no order, so it is mapped to the lower bound explicitly.
  const double first = static_cast<double>(daysFromCivil(0, 1, 1)) * 86400;
  const double last = static_cast<double>(daysFromCivil(10000, 1, 1)) * 86400 - 1;
  const double unix = date.unixSeconds();
  // Floors before the cast, so -0.5 becomes -1 rather than 0 and is written as
  // 1969-12-31T23:59:59Z.
  const auto seconds = static_cast<std::int64_t>(std::isnan(unix) ? first : std::clamp(std::floor(unix), first, last));
  // Floored division for negative seconds: -1 gives days (-1 - 86399) / 86400 = -1, and ofDay = -1
  // + 86400 = 86399, which is 23:59:59.
  const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
  const std::int64_t ofDay = seconds - days * 86400;
  const Civil civil = civilFromDays(days);
  return zeroPadded(civil.year, 4) + "-" + zeroPadded(civil.month, 2) + "-" + zeroPadded(civil.day, 2) + "T" +
         zeroPadded(ofDay / 3600, 2) + ":" + zeroPadded(ofDay / 60 % 60, 2) + ":" + zeroPadded(ofDay % 60, 2) + "Z";
}

std::optional<Date> parse(std::string_view text) {
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return std::nullopt;
  unsigned year, month, day, hour, minute, second;
  if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day) ||
      !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second))
    return std::nullopt;
  // daysInMonth is reached only after the month check passes, so its table is never indexed out of
  // range. 2023-02-29 fails here.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59)
    return std::nullopt;
  // Four digits limit the year to 0...9999, so the sum is far below 2^53 and the double holds it
  // exactly.
  const std::int64_t unix = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return Date::fromUnixSeconds(static_cast<double>(unix));
}

}  // namespace quelvaris::iso8601
