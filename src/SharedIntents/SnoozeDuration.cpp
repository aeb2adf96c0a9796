/*
 * Maps snooze durations to their stored strings and display names, and turns a duration into
 * seconds at a given moment.
 */
#include "SharedIntents/SnoozeDuration.h"

#include <algorithm>

namespace quelvaris::snooze_duration {

std::string_view rawValue(SnoozeDuration duration) {
  return duration == SnoozeDuration::oneHour ? "oneHour" : "restOfDay";
}

std::optional<SnoozeDuration> fromRawValue(std::string_view text) {
  // Matching is exact and case-sensitive: "OneHour" gives nullopt.
  for (SnoozeDuration duration : allCases) {
    if (rawValue(duration) == text) return duration;
  }
  return std::nullopt;
}

std::string_view displayName(SnoozeDuration duration) {
  return duration == SnoozeDuration::oneHour ? "1 hour" : "Rest of today";
}

double seconds(SnoozeDuration duration, Date now, const Calendar& calendar) {
  if (duration == SnoozeDuration::oneHour) return 3600;
  // At 22:00 the day starts at 00:00, and adding 86400 seconds reaches the next midnight, 7200
  // seconds away. At 23:59:30 the 30 seconds left are raised to 60.
  const Date end = calendar.startOfDay(now).addingSeconds(86400);
  return std::max(60.0, end.timeIntervalSince(now));
}

}  // namespace quelvaris::snooze_duration
