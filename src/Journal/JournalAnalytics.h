#pragma once

#include <array>
#include <span>

#include "Foundation/Calendar.h"
#include "Journal/AnomalyDigest.h"
#include "Journal/JournalEntry.h"

namespace quelvaris::JournalAnalytics {

// The outcomes in which the anomaly went away without the user: it recovered or the process ended.
inline constexpr std::array<AnomalyResolution, 2> selfResolvedKinds{AnomalyResolution::recovered,
                                                                   AnomalyResolution::ended};

// The digest of the entries resolved within `range` before `now` (at or after now - window; later ones stay in;
// `now` is unused for unlimited). Days are the calendar days of `calendar`'s zone. Texts group by canonical
// equivalence and sort by their normalised scalar values; every sort is stable. Pure; never fails.
AnomalyDigest digest(std::span<const JournalEntry> entries, HistoryRange range, Date now, const Calendar& calendar);

}  // namespace quelvaris::JournalAnalytics
