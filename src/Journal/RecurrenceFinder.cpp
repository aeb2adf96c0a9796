/*
 * Counts how often one anomaly kind came back to one process, by scanning the journal entries
 * once. An entry counts when its resolution is in genuinelyResolved, it was resolved inside the
 * window, its kind matches, and it belongs to the same process. The earliest detection among the
 * matches is tracked, then compared with now's calendar day.
 */
#include "Journal/RecurrenceFinder.h"

#include <algorithm>

#include "Journal/CalendarDay.h"
#include "Journal/CanonicalText.h"

namespace quelvaris::RecurrenceFinder {
namespace {

bool sameProcess(const JournalEntry& entry, const std::optional<std::string>& bundleID,
                 const std::string& processName) {
  // An entry with a bundle id and one without never match each other, even when their process
  // names are the same.
  if (bundleID) return entry.bundleID && canonical_text::equal(*entry.bundleID, *bundleID);
  return !entry.bundleID && canonical_text::equal(entry.processName, processName);
}

bool sameDay(Date a, Date b, const Calendar& calendar) {
  // Dates without a calendar day never count as the same day.
  if (!hasCalendarDay(a) || !hasCalendarDay(b)) return false;
  return calendar.startOfDay(a) == calendar.startOfDay(b);
}

}  // namespace

std::optional<RecurrenceSummary> summary(const std::string& kind, const std::optional<std::string>& bundleID,
                                         const std::string& processName, Date detectedAt,
                                         std::span<const JournalEntry> entries, Date now, double window,
                                         const Calendar& calendar) {
  // Example: now 10000 and window 3600 give cutoff 6400; an entry resolved at 6400 counts, one
  // resolved at 6399 does not.
  Date cutoff = now.addingSeconds(-window);
  std::int64_t returnCount = 0;
  // Because the scan starts from the current detection, firstFlaggedAt can only move earlier.
  Date firstFlaggedAt = detectedAt;
  for (const auto& entry : entries) {
    bool matches = std::ranges::find(genuinelyResolved, entry.resolution) != genuinelyResolved.end() &&
                   entry.resolvedAt >= cutoff && canonical_text::equal(entry.kind, kind) &&
                   sameProcess(entry, bundleID, processName);
    if (!matches) continue;
    ++returnCount;
    if (entry.detectedAt < firstFlaggedAt) firstFlaggedAt = entry.detectedAt;
  }
  if (returnCount == 0) return std::nullopt;
  return RecurrenceSummary{firstFlaggedAt, returnCount, sameDay(firstFlaggedAt, now, calendar)};
}

}  // namespace quelvaris::RecurrenceFinder
