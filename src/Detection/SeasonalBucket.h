#pragma once

#include <string>

#include "Foundation/Calendar.h"
#include "Foundation/Date.h"

// The seasonal bucket of an instant: weekday or weekend, and a four-hour block of the day.
namespace quelvaris::SeasonalBucket {

// "wd" on Monday to Friday or "we" on Saturday and Sunday, "-", then the block hour / 4 (0...5), with the hour and
// weekday as `calendar` sees them in its own time zone: "wd-0" ... "wd-5", "we-0" ... "we-5".
std::string key(Date date, const Calendar& calendar);

}  // namespace quelvaris::SeasonalBucket
