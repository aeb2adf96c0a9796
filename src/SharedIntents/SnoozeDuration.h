#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "Foundation/Calendar.h"
#include "Foundation/Date.h"

namespace quelvaris {

// How long a snooze lasts, offered to the user as a choice of both cases.
enum class SnoozeDuration { oneHour, restOfDay };

namespace snooze_duration {

// Every case, in the order the choice offers them.
inline constexpr std::array<SnoozeDuration, 2> allCases{SnoozeDuration::oneHour, SnoozeDuration::restOfDay};
// How the type itself is shown.
inline constexpr std::string_view typeDisplayName = "Duration";

// "oneHour" or "restOfDay".
std::string_view rawValue(SnoozeDuration duration);
// The case whose string value equals `text` exactly, else nullopt.
std::optional<SnoozeDuration> fromRawValue(std::string_view text);
// "1 hour" or "Rest of today".
std::string_view displayName(SnoozeDuration duration);

// The snooze length in seconds at `now`: 3600 for an hour; for the rest of the day, the start of the civil day that
// holds `now` in `calendar` plus a fixed 86400 seconds, minus `now`, and never less than 60. The fixed day length
// means a snooze on a 23-hour day ends an hour after the next midnight and on a 25-hour day an hour before it.
double seconds(SnoozeDuration duration, Date now, const Calendar& calendar);

}  // namespace snooze_duration
}  // namespace quelvaris
