/*
 * Checks RecurrenceFinder::summary, which looks through journal entries for earlier episodes of
 * the same kind in the same process within a window before now. It reports how many there were,
 * when the first was flagged and whether that falls on the current local day. find fixes kind
 * sustained_cpu, now, a one-hour window and a UTC calendar, and episode builds default entries, so
 * each row varies one thing.
 */
#include "Journal/RecurrenceFinder.h"

#include <gtest/gtest.h>

#include "Journal/EntryBuilder.h"

namespace quelvaris {
namespace {

using testing::makeEntry;

// 2026-03-15 00:30:00 UTC.
constexpr Date kNow = Date::fromUnixSeconds(1773534600);
constexpr double kWindow = 3600;
// Entries resolved at or after kCutoff, one window before now, fall inside the search.
constexpr Date kCutoff = kNow.addingSeconds(-kWindow);

// Identity of the current episode: its bundle ID, when it has one, and its process name.
struct Lookup {
  std::optional<std::string> bundleID;
  std::string processName;
};

std::optional<RecurrenceSummary> find(const Lookup& lookup, const std::vector<JournalEntry>& entries,
                                      Date detectedAt = kNow, const Calendar& calendar = Calendar::utc()) {
  return RecurrenceFinder::summary("sustained_cpu", lookup.bundleID, lookup.processName, detectedAt, entries, kNow,
                                   kWindow, calendar);
}

// By default the entry is resolved 60 seconds before now and detected 600 seconds before its
// resolution.
JournalEntry episode(std::optional<std::string> bundleID, std::string processName = "Xcode",
                     AnomalyResolution resolution = AnomalyResolution::recovered,
                     Date resolvedAt = kNow.addingSeconds(-60), std::string kind = "sustained_cpu") {
  return makeEntry(1, std::move(processName), std::move(kind), resolution,
                   resolvedAt.addingSeconds(-600).secondsSinceReferenceDate, resolvedAt.secondsSinceReferenceDate,
                   std::move(bundleID));
}

TEST(RecurrenceFinderTest, WhichEntriesMatch) {
  const Lookup byBundle{"com.apple.dt.Xcode", "Xcode"};
  const Lookup byName{std::nullopt, "Xcode"};
  const Lookup byEmptyBundle{"", "Xcode"};
  struct Row {
    const char* what;
    Lookup lookup;
    JournalEntry entry;
    bool matches;
  };
  // With a bundle ID, matching compares bundle IDs by canonical equivalence and ignores the name.
  // Without one, only entries lacking a bundle ID match, by name. An empty bundle ID matches an
  // empty one whatever the name, but not a missing one. The kind must match, the cutoff is
  // inclusive with no upper bound, and only recovered, ended and actioned episodes count.
  const Row rows[] = {
      {"same bundle", byBundle, episode("com.apple.dt.Xcode"), true},
      {"same bundle, other name", byBundle, episode("com.apple.dt.Xcode", "Xcode-beta"), true},
      {"bundle in decomposed form", Lookup{"com.caf\u00e9", "Xcode"}, episode("com.cafe\u0301"), true},
      {"no bundle, same name", byBundle, episode(std::nullopt), false},
      {"empty bundle", byBundle, episode(""), false},
      {"other bundle", byBundle, episode("com.apple.Safari"), false},
      {"other kind", byBundle, episode("com.apple.dt.Xcode", "Xcode", AnomalyResolution::recovered,
                                       kNow.addingSeconds(-60), "cputime_ratio"), false},
      {"resolved at the cutoff", byBundle,
       episode("com.apple.dt.Xcode", "Xcode", AnomalyResolution::recovered, kCutoff), true},
      {"resolved just before the cutoff", byBundle,
       episode("com.apple.dt.Xcode", "Xcode", AnomalyResolution::recovered, kCutoff.addingSeconds(-0.001)), false},
      {"resolved after now", byBundle,
       episode("com.apple.dt.Xcode", "Xcode", AnomalyResolution::recovered, kNow.addingSeconds(60)), true},
      {"ended", byBundle, episode("com.apple.dt.Xcode", "Xcode", AnomalyResolution::ended), true},
      {"actioned", byBundle, episode("com.apple.dt.Xcode", "Xcode", AnomalyResolution::actioned), true},
      {"dismissed", byBundle, episode("com.apple.dt.Xcode", "Xcode", AnomalyResolution::dismissed), false},
      {"acknowledged", byBundle, episode("com.apple.dt.Xcode", "Xcode", AnomalyResolution::acknowledged), false},
      {"snoozed", byBundle, episode("com.apple.dt.Xcode", "Xcode", AnomalyResolution::snoozed), false},
      {"by name: same name", byName, episode(std::nullopt), true},
      {"by name: name in decomposed form", Lookup{std::nullopt, "Caf\u00e9"}, episode(std::nullopt, "Cafe\u0301"),
       true},
      {"by name: same name with a bundle", byName, episode("com.apple.dt.Xcode"), false},
      {"by name: same name with an empty bundle", byName, episode(""), false},
      {"by name: other name", byName, episode(std::nullopt, "Finder"), false},
      {"empty bundle: empty bundle", byEmptyBundle, episode("", "Other"), true},
      {"empty bundle: no bundle", byEmptyBundle, episode(std::nullopt), false},
  };
  for (const auto& row : rows) {
    auto summary = find(row.lookup, {row.entry});
    EXPECT_EQ(summary.has_value(), row.matches) << row.what;
    if (summary) {
      // One matching entry gives returnCount 1.
      EXPECT_EQ(summary->returnCount, 1) << row.what;
    }
  }
}

TEST(RecurrenceFinderTest, CountsEveryMatchAndDatesTheFirstFlag) {
  auto early = episode("com.x", "X", AnomalyResolution::recovered, kNow.addingSeconds(-600));
  early.detectedAt = kNow.addingSeconds(-1700);  // 00:01:40, the same day as now
  auto late = episode("com.x", "X", AnomalyResolution::actioned, kNow.addingSeconds(-100));
  auto other = episode("com.y", "X", AnomalyResolution::recovered, kNow.addingSeconds(-100));
  other.detectedAt = kNow.addingSeconds(-3500);
  // other has a different bundle ID, so its earlier detection is ignored. The two matches give
  // returnCount 2, firstFlaggedAt is the earliest matching detection, and scopedToToday holds
  // because that detection, 1700 seconds before now, comes after the UTC midnight 1800 seconds
  // before now.
  const std::vector<JournalEntry> entries{late, other, early};
  const Lookup lookup{"com.x", "X"};

  auto summary = find(lookup, entries, kNow.addingSeconds(-10));
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary, (RecurrenceSummary{early.detectedAt, 2, true}));

  // When every match was detected after the current episode, the current episode's detection is the first flag.
  summary = find(lookup, entries, kNow.addingSeconds(-4000));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->firstFlaggedAt, kNow.addingSeconds(-4000));
  // returnCount still counts both matches when the current episode is the earliest.
  EXPECT_EQ(summary->returnCount, 2);

  // With no entries there is no summary at all, not one with a zero count.
  EXPECT_EQ(find(lookup, {}), std::nullopt);
}

TEST(RecurrenceFinderTest, TodayFollowsTheCalendarsZone) {
  // The earlier episode was detected at 2026-03-14 23:30 UTC; now is 2026-03-15 00:30 UTC.
  auto entry = episode(std::nullopt, "Xcode", AnomalyResolution::recovered, kNow.addingSeconds(-600));
  entry.detectedAt = kNow.addingSeconds(-3600);
  struct Row {
    const char* zone;
    Calendar calendar;
    bool today;
  };
  // scopedToToday compares the local days of the first flag and now, while firstFlaggedAt stays
  // the same instant in every zone. At UTC-00:15 the earlier detection falls before local
  // midnight, so the two are on different days.
  const Row rows[] = {
      {"UTC", Calendar::utc(), false},
      {"UTC+01:00 (00:30 and 01:30)", Calendar::fixedOffset(3600), true},
      {"UTC-01:00 (22:30 and 23:30)", Calendar::fixedOffset(-3600), true},
      {"UTC+00:45 (00:15 and 01:15)", Calendar::fixedOffset(2700), true},
      {"UTC-00:15 (23:15 and 00:15)", Calendar::fixedOffset(-900), false},
  };
  for (const auto& row : rows) {
    auto summary = find(Lookup{std::nullopt, "Xcode"}, {entry}, kNow, row.calendar);
    ASSERT_TRUE(summary) << row.zone;
    EXPECT_EQ(summary->firstFlaggedAt, entry.detectedAt) << row.zone;
    EXPECT_EQ(summary->scopedToToday, row.today) << row.zone;
  }
}

}  // namespace
}  // namespace quelvaris
