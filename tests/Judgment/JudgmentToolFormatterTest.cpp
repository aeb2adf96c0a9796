/*
 * Pins the exact text JudgmentToolFormatter produces for numbers, deviations, durations, unit
 * names and the sentences that answer tool queries about a flagged process. Each test feeds one
 * formatter function a raw value or a JudgmentContext and compares the result with a literal
 * string, so any wording change must be mirrored here. The entry and context helpers supply a
 * fixed knowledge entry and the process name "Editor", and the sentence tests then fill in only
 * the context fields they need.
 */
#include "Judgment/JudgmentToolFormatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Support/CommaLocale.h"

namespace quelvaris {
namespace {

namespace F = JudgmentToolFormatter;

// Non-finite inputs reach the fallback wording; across these tests NaN always reads the same as
// negative infinity.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every field is fixed text with safety tier 2, except the safe action and the linked list, so
// corpus sentences built from two entries differ only in those parts.
KnowledgeEntry entry(std::optional<std::string> safeAction, std::vector<std::string> linked) {
  KnowledgeEntry e;
  e.processName = "dasd";
  e.displayName = "Scheduler";
  e.whatItIs = "Schedules background work.";
  e.ownedBy = "Apple";
  e.whenHotImplies = "A backlog of work.";
  e.safetyTier = 2;
  e.safeAction = std::move(safeAction);
  e.worstCase = "Nothing much.";
  e.causallyLinked = std::move(linked);
  return e;
}

// Only the process name is set, so every history, baseline, correlation and corpus lookup starts
// out empty.
JudgmentContext context() {
  JudgmentContext c;
  c.processName = "Editor";
  return c;
}

TEST(JudgmentToolFormatterTest, Numbers) {
  const std::pair<double, const char*> cases[] = {
      {3.0, "3"},        {12.34, "12.3"},   {-0.06, "-0.1"},     {1e15, "1000000000000000.0"},
      {-0.0, "0"},       {-3, "-3"},        {999999999999999, "999999999999999"},
      {0.05, "0.1"},     {2.5, "2.5"},      {kInf, "far above measurable range"},
      {-kInf, "far below measurable range"}, {kNaN, "far below measurable range"},
  };
  // Streaming the value labels a failing case with its input.
  for (const auto& [value, text] : cases) EXPECT_EQ(F::number(value), text) << value;
}

// With the comma locale active, output must still use a period as the decimal mark and no digit
// grouping. The test is skipped, with the reported reason, where that locale cannot be installed.
TEST(JudgmentToolFormatterTest, NumbersIgnoreTheLocale) {
  testing::CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << locale.whyUnavailable();
  EXPECT_EQ(F::number(12.34), "12.3");
  EXPECT_EQ(F::number(1234567), "1234567");
  EXPECT_EQ(F::deviationPhrase(-2.54), "-2.5 MADs below its baseline");
}

// An absent deviation has its own phrase. Otherwise the sign chooses above or below, and zero
// counts as above. The magnitude goes through number(), keeping its sign, so -2.5 gives "-2.5 MADs
// below".
TEST(JudgmentToolFormatterTest, DeviationPhrases) {
  const std::pair<std::optional<double>, const char*> cases[] = {
      {std::nullopt, "no robust baseline was recorded"},
      {kInf, "far above any recorded baseline"},
      {-kInf, "far below any recorded baseline"},
      {kNaN, "far below any recorded baseline"},
      {-2.5, "-2.5 MADs below its baseline"},
      {0.0, "0 MADs above its baseline"},
      {7.0, "7 MADs above its baseline"},
      {3.14, "3.1 MADs above its baseline"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(F::deviationPhrase(value), text);
}

// Seconds round to the nearest minute with halves going up: 89 s is 1.48 and gives 1, 90 s gives
// 2, and 150 s gives 3. Zero, negative, infinite, NaN and huge inputs such as 1e300 all fall back
// to "1 minute", and only 1 takes the singular.
TEST(JudgmentToolFormatterTest, Minutes) {
  const std::pair<double, const char*> cases[] = {
      {89, "1 minute"},   {90, "2 minutes"}, {30, "1 minute"},   {0, "1 minute"},        {-600, "1 minute"},
      {150, "3 minutes"}, {3600, "60 minutes"}, {kInf, "1 minute"}, {kNaN, "1 minute"}, {1e300, "1 minute"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(F::minutesText(seconds), text) << seconds;
}

TEST(JudgmentToolFormatterTest, UnitPhrases) {
  EXPECT_EQ(F::unitPhrase(BaselineMetric::cpuPercent), "% CPU");
  EXPECT_EQ(F::unitPhrase(BaselineMetric::memoryMB), "MB of memory");
  EXPECT_EQ(F::unitPhrase(BaselineMetric::wakeupsPerSecond), "interrupt wakeups per second");
  // Disk and network rates are phrased in MB/s, not bytes.
  EXPECT_EQ(F::unitPhrase(BaselineMetric::diskBytesPerSecond), "MB/s of disk I/O");
  EXPECT_EQ(F::unitPhrase(BaselineMetric::gpuPercent), "GPU activity index (not percent of total GPU capacity)");
  EXPECT_EQ(F::unitPhrase(BaselineMetric::networkBytesPerSecond), "MB/s of network traffic");
}

TEST(JudgmentToolFormatterTest, HistorySentences) {
  JudgmentContext c = context();
  // Each history is a metric, its points from oldest to newest, and a window in seconds; 1800
  // gives "30 minutes" and 89 gives "1 minute".
  c.histories = {
      {BaselineMetric::cpuPercent, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11.25, 12}, 1800},
      {BaselineMetric::cpuPercent, {99}, 60},  // a second history of the same metric is never read
      {BaselineMetric::gpuPercent, {40}, 89},
      {BaselineMetric::memoryMB, {}, 600},
  };
  // Lookup is case-sensitive, and the error lists all six metric keys in a fixed order.
  const std::string unknown =
      "Unknown metric 'CPU_PERCENT'. Valid metrics: cpu_percent, memory_mb, wakeups_per_sec, disk_bytes_per_sec, "
      "gpu_percent, net_bytes_per_sec.";
  struct Case {
    const char* metric;
    int points;
    std::string expected;
  };
  // The point count keeps only the newest values: 8 gives the last eight of twelve, 20 gives all
  // twelve, and 0 leaves an empty list but still prints the sentence. The exact tie 11.25 prints
  // as 11.2. An empty history reads the same as a metric with no history at all.
  const Case cases[] = {
      {"cpu_percent", 8, "Editor % CPU over the last 30 minutes, oldest to newest: 5, 6, 7, 8, 9, 10, 11.2, 12."},
      {"cpu_percent", 20, "Editor % CPU over the last 30 minutes, oldest to newest: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, "
                          "11.2, 12."},
      {"cpu_percent", 0, "Editor % CPU over the last 30 minutes, oldest to newest: ."},
      {"gpu_percent", 8, "Editor GPU activity index (not percent of total GPU capacity) over the last 1 minute, "
                         "oldest to newest: 40."},
      {"memory_mb", 8, "No recorded memory_mb history for Editor."},
      {"disk_bytes_per_sec", 8, "No recorded disk_bytes_per_sec history for Editor."},
      {"CPU_PERCENT", 8, unknown},
  };
  for (const Case& t : cases) EXPECT_EQ(F::historySentence(t.metric, c, t.points), t.expected) << t.metric;
}

TEST(JudgmentToolFormatterTest, BaselineSentences) {
  JudgmentContext c = context();
  // A baseline holds the metric, stats whose first and third values show as median and observation
  // count, a seasonal flag and an optional deviation. Only the first cpuPercent baseline is read,
  // and 7.25 prints as 7.2.
  c.baselines = {
      {BaselineMetric::cpuPercent, RobustStats{12.5, 2, 48}, true, 7.25},
      {BaselineMetric::cpuPercent, RobustStats{1, 1, 1}, false, 1},
      {BaselineMetric::memoryMB, RobustStats{300, 10, 60}, false, std::nullopt},
  };
  EXPECT_EQ(F::baselineSentence("cpu_percent", c),
            "Usual % CPU for Editor: median 12.5 from 48 observations (seasonal baseline (same time of day and day "
            "type)). The flagged level sits 7.2 MADs above its baseline.");
  // The deviation phrase is spliced directly after "sits", so an absent deviation yields that
  // exact wording.
  EXPECT_EQ(F::baselineSentence("memory_mb", c),
            "Usual MB of memory for Editor: median 300 from 60 observations (overall baseline). The flagged level "
            "sits no robust baseline was recorded.");
  EXPECT_EQ(F::baselineSentence("net_bytes_per_sec", c),
            "No robust baseline recorded yet for Editor net_bytes_per_sec — this lineage is still warming up.");
  // An empty metric name gets the unknown-metric message; only its prefix is checked.
  EXPECT_EQ(F::baselineSentence("", c).rfind("Unknown metric ''. Valid metrics: cpu_percent,", 0), 0u);
}

TEST(JudgmentToolFormatterTest, CorrelatedSentences) {
  JudgmentContext c = context();
  // With no other observations and no linked states, the text calls the anomaly isolated.
  EXPECT_EQ(F::correlatedSentence(c),
            "No correlated observations this tick — the anomaly is isolated to the primary metric.");
  // States inserted as b then a print as a then b, so linked processes are listed by name.
  c.correlatedStates = {{"b", "idle"}, {"a", "busy"}};
  EXPECT_EQ(F::correlatedSentence(c), "Causally linked processes right now — a: busy; b: idle.");
  // Observations keep their insertion order, joined with "; ", and come before the linked-process
  // part.
  c.alsoObserved = {"memory climbing", "disk busy"};
  EXPECT_EQ(F::correlatedSentence(c),
            "Also observed for Editor: memory climbing; disk busy. Causally linked processes right now — a: busy; "
            "b: idle.");
  c.correlatedStates.clear();
  EXPECT_EQ(F::correlatedSentence(c), "Also observed for Editor: memory climbing; disk busy.");
}

TEST(JudgmentToolFormatterTest, CorpusSentences) {
  JudgmentContext c = context();
  c.corpusEntries = {{"dasd", entry("Quit it.", {"a", "b"})}, {"plain", entry(std::nullopt, {})}};
  // With the field renamed, the key and processName agree, so the expected header "plain" holds
  // whichever of the two the formatter prints.
  c.corpusEntries.at("plain").processName = "plain";
  EXPECT_EQ(F::corpusSentence("dasd", c),
            "dasd (Scheduler): Schedules background work. General possibilities, not an observed cause: A backlog of "
            "work. Safe action: Quit it. (safety tier 2). Causally linked: a, b.");
  // A missing safe action swaps in the explain-only text, and an empty linked list drops the
  // "Causally linked" part.
  EXPECT_EQ(F::corpusSentence("plain", c),
            "plain (Scheduler): Schedules background work. General possibilities, not an observed cause: A backlog "
            "of work. No safe user intervention exists for this process — explain only, offer no action (safety "
            "tier 2).");
  // A process missing from the context's corpus is declared UNKNOWN at safety tier 3.
  EXPECT_EQ(F::corpusSentence("launchd", c),
            "No corpus entry for 'launchd' — its identity is UNKNOWN. Do not invent what it is; say it is not "
            "recognized and treat with caution (safety tier 3).");
}

TEST(JudgmentToolFormatterTest, GpuTexts) {
  // With no usual level there is no comparison. Only a latest value strictly above the usual level
  // counts as above, so equal values and NaN both read "no longer above".
  EXPECT_EQ(F::gpuObservation(50, std::nullopt),
            "GPU activity was flagged; no usual level is available for comparison.");
  EXPECT_EQ(F::gpuObservation(50, 10), "The latest recorded GPU activity is above its usual level.");
  EXPECT_EQ(F::gpuObservation(10, 10), "The latest recorded GPU activity is no longer above its usual level.");
  EXPECT_EQ(F::gpuObservation(kNaN, 10), "The latest recorded GPU activity is no longer above its usual level.");
}

}  // namespace
}  // namespace quelvaris
