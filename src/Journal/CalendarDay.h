#pragma once

#include <cmath>

#include "Foundation/Date.h"

namespace quelvaris {

// Whether a calendar can place `date` on a civil day: it must be finite and within 10^15 seconds (some 30 million
// years) of 1970, since the calendar converts through whole seconds. A damaged journal can hold anything else.
inline bool hasCalendarDay(Date date) { return std::fabs(date.unixSeconds()) <= 1e15; }

}  // namespace quelvaris
