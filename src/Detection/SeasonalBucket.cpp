#include "Detection/SeasonalBucket.h"

namespace quelvaris::SeasonalBucket {

std::string key(Date date, const Calendar& calendar) {
  const DateComponents parts = calendar.components(date);
  // In this calendar's numbering 1 and 7 are Sunday and Saturday.
  const bool weekend = parts.weekday == 1 || parts.weekday == 7;
  // Hour 13 gives block 3, so "wd-3" on a weekday.
  return std::string(weekend ? "we-" : "wd-") + std::to_string(parts.hour / 4);
}

}  // namespace quelvaris::SeasonalBucket
