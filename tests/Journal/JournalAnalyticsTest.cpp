/*
 * Checks what JournalAnalytics::digest reports for journal entries seen from a fixed now: which
 * entries each HistoryRange keeps, and the counts by kind, plain type, resolution, calendar day
 * and process. resolvedAgo places entries relative to kNow, and digestOf passes kNow with the
 * unlimited range and the UTC calendar unless a test overrides them, so each test states only what
 * it varies.
 */
#include "Journal/JournalAnalytics.h"

#include <gtest/gtest.h>

#include <vector>

#include "Journal/EntryBuilder.h"

namespace quelvaris {
namespace {

using testing::makeEntry;
using KindCount = AnomalyDigest::KindCount;
using TypeCount = AnomalyDigest::TypeCount;
using ResolutionCount = AnomalyDigest::ResolutionCount;
using DayCount = AnomalyDigest::DayCount;

// 2026-03-15 12:00:00 UTC.
constexpr Date kNow = Date::fromUnixSeconds(1773576000);

// An entry resolved `ago` seconds before now, detected ten minutes earlier.
JournalEntry resolvedAgo(int number, double ago, std::string kind = "sustained_cpu",
                         AnomalyResolution resolution = AnomalyResolution::recovered) {
  // Detection sits 600 seconds before resolution, and the range filter goes by the resolution
  // time.
  double resolved = kNow.addingSeconds(-ago).secondsSinceReferenceDate;
  return makeEntry(number, "Builder", std::move(kind), resolution, resolved - 600, resolved);
}

AnomalyDigest digestOf(const std::vector<JournalEntry>& entries, HistoryRange range = HistoryRange::unlimited,
                       const Calendar& calendar = Calendar::utc()) {
  return JournalAnalytics::digest(entries, range, kNow, calendar);
}

TEST(HistoryRangeTest, ValuesWindowsAndLabels) {
  struct Row {
    HistoryRange range;
    const char* rawValue;
    std::optional<double> window;
    const char* label;
  };
  const Row rows[] = {
      {HistoryRange::day, "day", 86400, "Day"},
      {HistoryRange::week, "week", 604800, "Week"},
      {HistoryRange::month, "month", 2592000, "Month"},
      {HistoryRange::unlimited, "unlimited", std::nullopt, "Unlimited"},
  };
  // Fails when allCases gains a case without a row, since the loop compares rows to allCases by
  // index.
  ASSERT_EQ(std::size(rows), history_range::allCases.size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].rawValue);
    EXPECT_EQ(history_range::allCases[i], rows[i].range);
    EXPECT_EQ(history_range::rawValue(rows[i].range), rows[i].rawValue);
    EXPECT_EQ(history_range::fromRawValue(rows[i].rawValue), rows[i].range);
    // The unlimited range has no window, so it expects nullopt rather than a large number of
    // seconds.
    EXPECT_EQ(history_range::window(rows[i].range), rows[i].window);
    EXPECT_EQ(history_range::label(rows[i].range), rows[i].label);
  }
  // Parsing is exact: the capitalised label, an unknown word, the empty string and a plural all
  // give nullopt.
  for (const char* other : {"Day", "all", "", "days"}) EXPECT_EQ(history_range::fromRawValue(other), std::nullopt);
}

TEST(JournalAnalyticsTest, RangeKeepsEntriesResolvedAtOrAfterTheCutoff) {
  struct Row {
    HistoryRange range;
    double ago;
    bool kept;
  };
  // Each window is probed at its exact length and 0.001 seconds past it, so the cutoff is now
  // minus the window and is inclusive: 86400 seconds ago is kept by day, but 86400.001 is not. A
  // negative ago resolves after now and is still kept, so there is no upper bound.
  const Row rows[] = {
      {HistoryRange::day, 86400, true},
      {HistoryRange::day, 86400.001, false},
      {HistoryRange::day, -3600, true},  // resolved after now
      {HistoryRange::week, 604800, true},
      {HistoryRange::week, 604800.001, false},
      {HistoryRange::month, 2592000, true},
      {HistoryRange::month, 2592000.001, false},
      {HistoryRange::unlimited, 20 * 365 * 86400.0, true},
      {HistoryRange::unlimited, -3600, true},
  };
  for (const auto& row : rows) {
    auto digest = digestOf({resolvedAgo(1, row.ago)}, row.range);
    EXPECT_EQ(digest.range, row.range);
    // The streamed values name the failing row, since this loop sets no SCOPED_TRACE.
    EXPECT_EQ(digest.total, row.kept ? 1 : 0) << history_range::rawValue(row.range) << " " << row.ago;
  }
}

TEST(JournalAnalyticsTest, NothingInRangeGivesAnEmptyDigest) {
  // An empty journal and one whose only entry is two days old, outside the day range, must give
  // the same digest.
  for (const auto& entries : {std::vector<JournalEntry>{}, std::vector{resolvedAgo(1, 86400 * 2)}}) {
    auto digest = digestOf(entries, HistoryRange::day);
    AnomalyDigest empty;
    empty.range = HistoryRange::day;
    // Comparing with a default digest checks every field at once, and only range differs from the
    // defaults.
    EXPECT_EQ(digest, empty);
    EXPECT_EQ(digest.mostCommonType(), std::nullopt);
  }
}

TEST(JournalAnalyticsTest, CountsByKindAndByPlainType) {
  const std::vector<JournalEntry> entries{
      resolvedAgo(1, 10, "sustained_cpu"),         resolvedAgo(2, 20, "rss_leak"),
      resolvedAgo(3, 30, "my_odd_kind"),           resolvedAgo(4, 40, "sustained_cpu"),
      resolvedAgo(5, 50, "memory.leak_footprint"), resolvedAgo(6, 60, "cputime_ratio"),
      resolvedAgo(7, 70, "app_hung"),
  };
  // byKind sorts by count, highest first, then by kind text. byType merges kinds that share a
  // plain label, so two sustained_cpu and one cputime_ratio make High CPU with 3, while the
  // unknown my_odd_kind keeps its text with underscores as spaces. The tie at 1 puts Not
  // responding before my odd kind, as byte order does.
  auto digest = digestOf(entries);
  EXPECT_EQ(digest.byKind, (std::vector<KindCount>{{"sustained_cpu", 2},
                                                   {"app_hung", 1},
                                                   {"cputime_ratio", 1},
                                                   {"memory.leak_footprint", 1},
                                                   {"my_odd_kind", 1},
                                                   {"rss_leak", 1}}));
  EXPECT_EQ(digest.byType, (std::vector<TypeCount>{{"High CPU", 3, "cputime_ratio"},
                                                   {"Memory climbing", 2, "memory.leak_footprint"},
                                                   {"Not responding", 1, "app_hung"},
                                                   {"my odd kind", 1, "my_odd_kind"}}));
  // mostCommonType is the top byType row; with no rows it is nullopt, as the empty-digest test
  // shows.
  EXPECT_EQ(digest.mostCommonType(), (TypeCount{"High CPU", 3, "cputime_ratio"}));
  EXPECT_EQ(digest.byKind[0].id(), "sustained_cpu");
  // id() is the kind text for a KindCount and the label for a TypeCount.
  EXPECT_EQ(digest.byType[0].id(), "High CPU");
}

TEST(JournalAnalyticsTest, TextsGroupByCanonicalEquivalence) {
  auto composed = resolvedAgo(1, 10, "caf\u00e9_kind");
  composed.processName = "Caf\u00e9";
  auto decomposed = resolvedAgo(2, 20, "cafe\u0301_kind");
  decomposed.processName = "Cafe\u0301";
  // The two spellings of the accented letter are canonically equivalent. Kind, type and process
  // each group into one entry counting 2, and the label comes out in the composed form.
  auto digest = digestOf({composed, decomposed});
  ASSERT_EQ(digest.byKind.size(), 1u);
  EXPECT_EQ(digest.byKind[0].count, 2);
  ASSERT_EQ(digest.byType.size(), 1u);
  EXPECT_EQ(digest.byType[0].label, "caf\u00e9 kind");
  ASSERT_EQ(digest.processes.size(), 1u);
  EXPECT_EQ(digest.processes[0].count, 2);
}

TEST(JournalAnalyticsTest, ResolutionsInDeclarationOrderAndTheSelfResolvedShare) {
  using R = AnomalyResolution;
  struct Row {
    std::vector<R> resolutions;
    std::vector<ResolutionCount> byResolution;
    double selfResolvedRate;
  };
  // byResolution follows the order of anomaly_resolution::allCases, not input order or count, and
  // omits resolutions with no entries. selfResolvedRate is the share that recovered or ended: 1 of
  // 3 in the first row and 2 of 6 in the last.
  const Row rows[] = {
      {{R::snoozed, R::recovered, R::snoozed}, {{R::recovered, 1}, {R::snoozed, 2}}, 1.0 / 3},
      {{R::actioned, R::actioned}, {{R::actioned, 2}}, 0},
      {{R::ended}, {{R::ended, 1}}, 1},
      {{R::acknowledged, R::dismissed, R::ended, R::recovered, R::snoozed, R::actioned},
       {{R::recovered, 1}, {R::ended, 1}, {R::dismissed, 1}, {R::actioned, 1}, {R::acknowledged, 1}, {R::snoozed, 1}},
       2.0 / 6},
  };
  for (const auto& row : rows) {
    std::vector<JournalEntry> entries;
    for (auto resolution : row.resolutions) entries.push_back(resolvedAgo(1, 10, "rss_leak", resolution));
    auto digest = digestOf(entries);
    EXPECT_EQ(digest.byResolution, row.byResolution);
    EXPECT_DOUBLE_EQ(digest.selfResolvedRate, row.selfResolvedRate);
  }
  EXPECT_EQ((ResolutionCount{R::actioned, 1}).id(), "actioned");
}

TEST(JournalAnalyticsTest, PerDayFollowsTheCalendarsZone) {
  // Resolved at 2026-03-15 00:30 and 2026-03-14 23:30 UTC, newest first as the journal keeps them.
  const Date lateUTC = Date::fromUnixSeconds(1773534600);
  const Date earlyUTC = Date::fromUnixSeconds(1773531000);
  auto a = makeEntry(1, "p", "rss_leak", AnomalyResolution::ended, lateUTC.secondsSinceReferenceDate - 60,
                     lateUTC.secondsSinceReferenceDate);
  auto b = makeEntry(2, "p", "rss_leak", AnomalyResolution::ended, earlyUTC.secondsSinceReferenceDate - 60,
                     earlyUTC.secondsSinceReferenceDate);
  struct Row {
    const char* zone;
    Calendar calendar;
    std::vector<DayCount> perDay;
  };
  // Each day is given as its local midnight, with the oldest day first although the entries arrive
  // newest first. In UTC the two resolutions straddle midnight and land on two days. At UTC+01:00
  // they fall at 00:30 and 01:30 local, on the day starting 3600 seconds before the UTC midnight.
  // At UTC-01:00 they fall at 22:30 and 23:30, on the day starting 3600 seconds after the earlier
  // UTC midnight.
  const Row rows[] = {
      {"UTC", Calendar::utc(),
       {{Date::fromUnixSeconds(1773446400), 1}, {Date::fromUnixSeconds(1773532800), 1}}},  // 14th, 15th
      {"UTC+01:00", Calendar::fixedOffset(3600), {{Date::fromUnixSeconds(1773532800 - 3600), 2}}},
      {"UTC-01:00", Calendar::fixedOffset(-3600), {{Date::fromUnixSeconds(1773446400 + 3600), 2}}},
      {"UTC+05:30", Calendar::fixedOffset(19800), {{Date::fromUnixSeconds(1773532800 - 19800), 2}}},
  };
  for (const auto& row : rows) {
    auto digest = digestOf({a, b}, HistoryRange::unlimited, row.calendar);
    EXPECT_EQ(digest.perDay, row.perDay) << row.zone;
  }
  // A zone from the system's database (UTC+01:00 in March) puts them on one day as well.
  if (auto berlin = Calendar::named("Europe/Berlin")) {
    EXPECT_EQ(digestOf({a, b}, HistoryRange::unlimited, *berlin).perDay,
              (std::vector<DayCount>{{Date::fromUnixSeconds(1773532800 - 3600), 2}}));
  }
  // A DayCount's id() is its day start in seconds.
  EXPECT_EQ((DayCount{Date::fromUnixSeconds(1773446400), 1}).id(), 1773446400.0);
}

TEST(JournalAnalyticsTest, ProcessHistoriesGroupSortAndSummarise) {
  using R = AnomalyResolution;
  auto at = [](double ago) { return kNow.addingSeconds(-ago).secondsSinceReferenceDate; };
  auto safari1 = makeEntry(1, "Safari", "sustained_cpu", R::recovered, at(1000), at(900), "com.apple.Safari");
  auto safari2 = makeEntry(2, "Safari Web Content", "rss_leak", R::actioned, at(5000), at(800), "com.apple.Safari");
  auto safari3 = makeEntry(3, "Safari", "rss_leak", R::ended, at(3000), at(2000), "com.apple.Safari");
  auto node1 = makeEntry(4, "node", "app_hung", R::snoozed, at(100), at(50), "");
  auto node2 = makeEntry(5, "node", "future_kind_x", R::ended, at(4000), at(600));
  auto node3 = makeEntry(6, "node", "future_kind_x", R::recovered, at(700), at(600));
  auto finder = makeEntry(7, "Finder", "rss_ceiling", R::dismissed, at(300), at(200));
  auto xcode = makeEntry(8, "Xcode", "gpu.saturation", R::actioned, at(300), at(200), "com.apple.dt.Xcode");

  // Entries are given in shuffled order so the expected ordering cannot come from input order.
  auto digest = digestOf({node1, finder, xcode, safari2, safari1, node2, node3, safari3});
  // Histories group by a non-empty bundle ID, else by process name, under a bundle: or name: key,
  // so entry 4's empty bundle ID joins the name group. Display name and bundle ID come from the
  // most recently resolved episode; episodes run newest resolution first and kinds most frequent
  // first. Order is by count, then latest resolution, then key: the name group leads the tie at 3
  // because its last resolution was 50 seconds ago, not 800.
  const std::vector<ProcessHistory> expected{
      {.id = "name:node",
       .displayName = "node",
       .bundleID = "",
       .episodes = {node1, node2, node3},
       .count = 3,
       .firstDetectedAt = node2.detectedAt,
       .lastResolvedAt = node1.resolvedAt,
       .kinds = {"future_kind_x", "app_hung"},
       .selfResolvedRate = 2.0 / 3},
      {.id = "bundle:com.apple.Safari",
       .displayName = "Safari Web Content",
       .bundleID = "com.apple.Safari",
       .episodes = {safari2, safari1, safari3},
       .count = 3,
       .firstDetectedAt = safari2.detectedAt,
       .lastResolvedAt = safari2.resolvedAt,
       .kinds = {"rss_leak", "sustained_cpu"},
       .selfResolvedRate = 2.0 / 3},
      // Equal in count and latest resolution: ordered by key.
      {.id = "bundle:com.apple.dt.Xcode",
       .displayName = "Xcode",
       .bundleID = "com.apple.dt.Xcode",
       .episodes = {xcode},
       .count = 1,
       .firstDetectedAt = xcode.detectedAt,
       .lastResolvedAt = xcode.resolvedAt,
       .kinds = {"gpu.saturation"},
       .selfResolvedRate = 0},
      {.id = "name:Finder",
       .displayName = "Finder",
       .bundleID = std::nullopt,
       .episodes = {finder},
       .count = 1,
       .firstDetectedAt = finder.detectedAt,
       .lastResolvedAt = finder.resolvedAt,
       .kinds = {"rss_ceiling"},
       .selfResolvedRate = 0},
  };
  ASSERT_EQ(digest.processes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(digest.processes[i], expected[i]) << "history " << i << ": " << digest.processes[i].id;
  }
  EXPECT_EQ(digest.distinctProcesses, 4);
  // distinctProcesses counts the 4 histories, while total counts all 8 entries.
  EXPECT_EQ(digest.total, 8);

  // The same entries in another order give the same histories.
  auto reversed = digestOf({safari3, node3, node2, safari1, safari2, xcode, finder, node1});
  std::vector<std::string> ids;
  for (const auto& history : reversed.processes) ids.push_back(history.id);
  // For the reversed input only the order of history keys is compared.
  EXPECT_EQ(ids, (std::vector<std::string>{"name:node", "bundle:com.apple.Safari", "bundle:com.apple.dt.Xcode",
                                           "name:Finder"}));
}

}  // namespace
}  // namespace quelvaris
