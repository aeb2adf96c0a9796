#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>

#include "Foundation/Calendar.h"
#include "Journal/JournalEntry.h"
#include "Journal/RecurrenceSummary.h"

namespace quelvaris::RecurrenceFinder {

// The outcomes after which the condition had really gone away; only these count as a return.
inline constexpr std::array<AnomalyResolution, 3> genuinelyResolved{
    AnomalyResolution::recovered, AnomalyResolution::ended, AnomalyResolution::actioned};

// Counts the entries of `kind` for the same process that were genuinely resolved within `window` seconds before
// `now` (resolved at or after now - window). The process matches by bundle id when `bundleID` is given (an entry
// without one never matches), else by process name among entries without a bundle id. firstFlaggedAt is the
// earliest detection among the matches, or `detectedAt` when that is earlier; scopedToToday compares its calendar
// day with now's in `calendar`'s zone. Nothing when no entry matches. Texts compare by canonical equivalence.
std::optional<RecurrenceSummary> summary(const std::string& kind, const std::optional<std::string>& bundleID,
                                         const std::string& processName, Date detectedAt,
                                         std::span<const JournalEntry> entries, Date now, double window,
                                         const Calendar& calendar);

}  // namespace quelvaris::RecurrenceFinder
