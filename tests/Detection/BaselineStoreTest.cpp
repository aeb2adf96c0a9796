/*
 * Exercises BaselineStore, which keeps several kinds of per-key state on disk: an averaged CPU and
 * memory baseline, a window of recent values for each metric, seasonal summaries for each time
 * bucket, flags, and cached expert results. recordTick judges a tick against the window or against
 * a mature seasonal summary, and then records it when asked to. loadIfNeeded reads the JSON file
 * once and sets an undecodable one aside, and save writes the whole state back. Each fixture test
 * gets a fresh temporary directory, a manual clock set to kMonday and a UTC calendar.
 */
#include "Detection/BaselineStore.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>

#include "Detection/SeasonalBucket.h"
#include "Foundation/FileIO.h"
#include "Foundation/Json.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

using Observations = BaselineStore::Observations;
constexpr auto kCPU = BaselineMetric::cpuPercent;
constexpr auto kMemory = BaselineMetric::memoryMB;

// Monday 2024-03-04 10:00 UTC: weekday block 2.
const Date kMonday = Date::fromUnixSeconds(1709546400);

// The store's path lies in a subdirectory that does not exist yet, so the first save must create
// it.
class BaselineStoreTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  ManualClock clock{kMonday};
  Calendar utc = Calendar::utc();
  std::filesystem::path path = dir / "state/baselines.json";
};

TEST_F(BaselineStoreTest, FirstTicksFeedAverageWindowAndSeasonalSummary) {
  BaselineStore store(path, clock);
  // The first tick has nothing to judge against, so it returns no baselines. The average, the
  // window and the wd-2 summary still all take its values.
  auto judgment = store.recordTick("Editor", kMonday, {{kCPU, 12}, {kMemory, 300}}, true, 5, utc);
  EXPECT_TRUE(judgment.baselines.empty());
  EXPECT_EQ(judgment.observationCount, 1);
  EXPECT_EQ(*store.baseline("Editor"), (BaselineStats{12, 300, 1, kMonday, kMonday}));
  EXPECT_EQ(store.robustStats("Editor", kCPU)->count, 1);
  EXPECT_EQ(store.seasonalStats("Editor", kMemory, "wd-2")->count, 1);

  judgment = store.recordTick("Editor", kMonday, {{kCPU, 12}, {kMemory, 300}}, true, 5, utc);
  ASSERT_EQ(judgment.baselines.size(), 2u);
  // The tick is judged before it is recorded. The window holds only the first 12, so the result
  // has median 12, spread 0 and count 1.
  EXPECT_EQ(judgment.baselines.at(kCPU), (SelectedBaseline{RobustStats{12, 0, 1}, false}));
  for (int i = 0; i < 3; ++i) store.recordTick("Editor", kMonday, {{kCPU, 12}}, true, 5, utc);
  judgment = store.recordTick("Editor", kMonday, {{kCPU, 12}}, true, 5, utc);
  // Five earlier ticks bring the wd-2 summary to the minimum of 5, so the seasonal summary is
  // chosen.
  EXPECT_TRUE(judgment.baselines.at(kCPU).isSeasonal);
  EXPECT_EQ(judgment.baselines.at(kCPU).stats.count, 5);

  // A new bucket falls back to the window until its own summary matures.
  const Date evening = kMonday.addingSeconds(8 * 3600);
  judgment = store.recordTick("Editor", evening, {{kCPU, 12}}, true, 5, utc);
  EXPECT_FALSE(judgment.baselines.at(kCPU).isSeasonal);
  // The window now holds six earlier values, one more than the summary had.
  EXPECT_EQ(judgment.baselines.at(kCPU).stats.count, 6);
  // A minimum of 0 takes any summary.
  EXPECT_TRUE(store.recordTick("Editor", evening, {{kCPU, 12}}, false, 0, utc).baselines.at(kCPU).isSeasonal);
}

TEST_F(BaselineStoreTest, WhatEachTickChanges) {
  BaselineStore store(path, clock);
  store.recordTick("mem", kMonday, {{kMemory, 300}}, true, 5, utc);
  EXPECT_FALSE(store.baseline("mem"));
  // Memory alone creates no averaged baseline, so observationCount stays 0, while the window still
  // takes both values.
  EXPECT_EQ(store.recordTick("mem", kMonday, {{kMemory, 310}}, true, 5, utc).observationCount, 0);
  EXPECT_EQ(store.robustStats("mem", kMemory)->count, 2);

  store.recordTick("cpu", kMonday, {{kCPU, 50}}, true, 5, utc);
  EXPECT_EQ(store.baseline("cpu")->ewmaRSSMB, 0);
  clock.advance(10);
  store.recordTick("cpu", kMonday, {{kCPU, 150}, {kMemory, 100}}, true, 5, utc);
  const auto stats = *store.baseline("cpu");
  // The average moves 3% of the way toward each new value. For CPU that is 50 + 0.03 × (150 − 50)
  // = 53. Memory starts at 0 and gives 0 + 0.03 × 100 = 3.
  EXPECT_DOUBLE_EQ(stats.ewmaCPUPercent, 53);
  EXPECT_DOUBLE_EQ(stats.ewmaRSSMB, 3);
  // lastSeen comes from the clock, not from the tick time passed in, which was still kMonday.
  EXPECT_EQ(stats.lastSeen, kMonday.addingSeconds(10));
  EXPECT_EQ(stats.firstSeen, kMonday);

  // Judging alone changes nothing, not even for an unknown key.
  store.recordTick("judged", kMonday, {{kCPU, 1}}, false, 5, utc);
  EXPECT_FALSE(store.robustStats("judged", kCPU));
  EXPECT_FALSE(store.baseline("judged"));
  // Non-finite observations never enter the store.
  store.recordTick("cpu", kMonday, {{kCPU, NAN}, {kMemory, INFINITY}}, true, 5, utc);
  // A tick whose values are all non-finite adds no sample, so the count stays at 2.
  EXPECT_EQ(store.baseline("cpu")->sampleCount, 2);
  EXPECT_EQ(store.robustStats("cpu", kCPU)->count, 2);

  for (int i = 0; i < 61; ++i) store.recordTick("many", kMonday, {{kCPU, double(i)}}, true, 5, utc);
  // The window keeps only the latest 60 values, 1 through 60, whose median is (30 + 31) / 2 =
  // 30.5.
  EXPECT_EQ(store.robustStats("many", kCPU)->count, 60);
  EXPECT_EQ(store.robustStats("many", kCPU)->median, 30.5);
}

TEST_F(BaselineStoreTest, HealthyLineagesFeedOneMedianTick) {
  BaselineStore store(path, clock);
  // Each lineage's samples are reduced to their median, which is recorded as one tick. A's
  // negative CPU sample is dropped, leaving the median of 10 and 30. B is named in the second
  // argument and is not recorded at all.
  store.recordHealthyLineages({{"A", {{{kCPU, 10}}, {{kCPU, 30}}, {{kCPU, -1}}}}, {"B", {{{kCPU, 5}}}}}, {"B"}, kMonday,
                              utc);
  // One tick gives sampleCount 1 and a CPU average equal to the median, 20.
  EXPECT_EQ(*store.baseline("A"), (BaselineStats{20, 0, 1, kMonday, kMonday}));
  EXPECT_FALSE(store.baseline("B"));
  EXPECT_FALSE(store.robustStats("B", kCPU));
}

TEST_F(BaselineStoreTest, FlagsLiveSevenDays) {
  BaselineStore store(path, clock);
  const ProcessIdentity first{10, 1, "tool", std::nullopt, std::nullopt, InstallSource::other, false};
  auto restarted = first;
  restarted.pid = 11;
  store.markFlagged(first, Anomaly::Kind::rssLeak);
  clock.advance(5);
  store.markFlagged(first, Anomaly::Kind::diskThrash);
  store.markFlagged(restarted, Anomaly::Kind::diskThrash);
  // Flagging the same identity again for another kind keeps one entry with its first time. The new
  // pid is a separate identity, which makes two entries.
  EXPECT_EQ(store.flaggedCount(), 2);
  EXPECT_EQ(store.firstFlaggedAt(first), kMonday);
  EXPECT_TRUE(store.isFlagged(restarted));

  clock.advance(BaselineStore::flaggedTTL - 4);  // the first flag is now 7 days and 1 second old
  EXPECT_FALSE(store.isFlagged(first));
  EXPECT_TRUE(store.isFlagged(restarted));
  // An expired flag no longer answers isFlagged but stays counted until it is pruned or the file
  // is reloaded.
  EXPECT_EQ(store.flaggedCount(), 2);
  store.save();
  BaselineStore reloaded(path, clock);
  reloaded.loadIfNeeded(clock.now());
  EXPECT_EQ(reloaded.flaggedCount(), 1);
  store.pruneExpiredFlags();
  EXPECT_EQ(store.flaggedCount(), 1);
}

TEST_F(BaselineStoreTest, SaveAndLoadRoundTripAndCachesAndLoadOnce) {
  {
    BaselineStore store(path, clock);
    store.loadIfNeeded(kMonday);  // missing file: stays empty, counts as loaded
    store.recordTick("Editor", kMonday, {{kCPU, 12}, {kMemory, 300}}, true, 5, utc);
    ExpertResult result;
    result.whatItIs = "An editor";
    store.cacheExpertResult(result, "Editor", Anomaly::Kind::sustainedCPU);  // saves at once
  }
  BaselineStore store(path, clock);
  store.loadIfNeeded(kMonday);
  // A file written by this store carries schema version 2.
  EXPECT_EQ(store.schemaVersion(), 2);
  EXPECT_EQ(store.baseline("Editor")->ewmaRSSMB, 300);
  EXPECT_EQ(store.seasonalStats("Editor", kCPU, "wd-2")->median, 12);
  EXPECT_EQ(store.cachedExpertResult("Editor", Anomaly::Kind::sustainedCPU)->whatItIs, "An editor");
  EXPECT_FALSE(store.cachedExpertResult("Editor", Anomaly::Kind::rssLeak));

  // A second load does nothing, so this tick survives.
  store.recordTick("Other", kMonday, {{kCPU, 1}}, true, 5, utc);
  // loadIfNeeded reads only once per store, so the unsaved Other entry is not overwritten.
  store.loadIfNeeded(kMonday);
  EXPECT_TRUE(store.baseline("Other"));
}

TEST_F(BaselineStoreTest, TolerantTopLevelStrictNestedObjects) {
  // Top-level fields are lenient: a null robust and an unknown key are both accepted. A missing
  // schemaVersion reads as 1, and save keeps 1.
  writeFileAtomically(path, R"({"robust": null, "extra": 1})");
  BaselineStore old(path, clock);
  old.loadIfNeeded(kMonday);
  EXPECT_EQ(old.schemaVersion(), 1);
  old.save();
  EXPECT_NE(readFile(path, 1 << 20).find("\"schemaVersion\":1"), std::string::npos);

  // The flagged entry lacks its kind, so the whole file is refused.
  const std::string bad =
      R"({"schemaVersion":2,"flagged":[{"identity":{"pid":1,"startAbsTime":1,"executableName":"x"},"flaggedAt":1}]})";
  writeFileAtomically(path, bad);
  BaselineStore store(path, clock);
  store.record("before", 1, 1);
  store.loadIfNeeded(kMonday);
  EXPECT_TRUE(store.baseline("before"));  // the undecodable file changed nothing
  // The refused file is kept aside, byte for byte, under the same name plus .unreadable- and the
  // clock's Unix seconds.
  EXPECT_EQ(readFile(path.string() + ".unreadable-" + std::to_string(static_cast<long long>(kMonday.unixSeconds())),
                     1 << 20),
            bad);
}

TEST_F(BaselineStoreTest, LoadPrunesRobustEntriesByAgeAndCount) {
  OrderedJson robust = OrderedJson::object();
  // key0 and key1 are last seen 1000 seconds before kMonday, and each later key one second earlier
  // still. So key1999 is among the 2000 newest and key2000 is the first to be dropped.
  for (int i = 0; i < 2500; ++i) {
    OrderedJson entry = {{"reservoirs", {{"cpu_percent", {{"values", {1.0}}}}}}, {"seasonal", OrderedJson::object()},
                         {"lastSeen", kMonday.secondsSinceReferenceDate - 1000 - (i < 2 ? 0 : i)}};
    robust["key" + std::to_string(i)] = entry;
  }
  // Thirty-one days old, this entry is dropped by age, however few entries there are.
  robust["ancient"] = {{"reservoirs", OrderedJson::object()}, {"seasonal", OrderedJson::object()},
                       {"lastSeen", kMonday.secondsSinceReferenceDate - 31 * 86400}};
  writeFileAtomically(path, json::dump(OrderedJson{{"robust", robust}}));
  BaselineStore store(path, clock);
  store.loadIfNeeded(kMonday);
  EXPECT_TRUE(store.robustStats("key0", kCPU));
  EXPECT_TRUE(store.robustStats("key1999", kCPU));
  EXPECT_FALSE(store.robustStats("key2000", kCPU));
  EXPECT_FALSE(store.seasonalStats("ancient", kCPU, "wd-2"));
}

// The file below was written by the store's earlier encoder (a JSON document library's dump): awkward doubles,
// escaped texts, flags, a diagnosis and an expert result. Today's store must read it and write it back unchanged.
TEST_F(BaselineStoreTest, AFileFromTheEarlierEncoderLoadsAndIsWrittenBackByteForByte) {
  const std::string original =
      readFile(std::filesystem::path(QUELVARIS_FIXTURES_DIR) / "baselines/varied-store.json", 1 << 20);
  writeFileAtomically(path, original);
  const Date lastTick{754086415.25};
  BaselineStore store(path, clock);
  store.loadIfNeeded(lastTick);
  EXPECT_EQ(store.baseline("huge")->ewmaCPUPercent, 1.7976931348623157e308);
  EXPECT_EQ(store.flaggedCount(), 2);
  store.save();
  // Byte-for-byte equality means the writer reproduces that encoder's number formatting, escaping
  // and key order.
  EXPECT_EQ(readFile(path, 1 << 20), original);
}

TEST_F(BaselineStoreTest, EqualValuesWriteTheBytesAJsonDocumentDumpWrites) {
  // A fixed seed makes the 80 ticks over 20 keys the same on every run.
  std::mt19937_64 random(41);
  const double awkward[] = {0.1, 1e21, 1e-7, -0.0, 5e-324, 1.7976931348623157e308, 9007199254740993.0, 1e16, 4.35};
  BaselineStore store(path, clock);
  Date at = kMonday;
  for (int tick = 0; tick < 80; ++tick) {
    at = at.addingSeconds(1800);
    for (int key = 0; key < 20; ++key) {
      Observations observations;
      for (const auto metric : baseline_metric::allCases) {
        // About one metric in five is left out of each tick.
        if (random() % 5 == 0) continue;
        const auto bits = random();
        // Any finite double now and then, one of the awkward ones, or a plain usage figure.
        double value = std::bit_cast<double>(bits >> 3);
        if (bits % 3 == 0) value = awkward[bits % std::size(awkward)];
        if (bits % 3 == 1) value = static_cast<double>(bits % 100000) / 64;
        observations[metric] = value;
      }
      // Every fourth key gets non-ASCII bytes and a newline, so the escaping of keys is exercised
      // too.
      store.recordTick("key " + std::to_string(key) + (key % 4 == 0 ? " t\xC3\xA9\n" : ""), at, observations, true,
                       5, utc);
    }
  }
  store.save();
  const std::string text = readFile(path, 64 << 20);
  // The saved text must equal a parse and dump of itself, which is the JSON library's own
  // formatting.
  EXPECT_EQ(json::dump(OrderedJson::parse(text)), text);
  BaselineStore reloaded(path, clock);
  reloaded.loadIfNeeded(at);
  std::filesystem::remove(path);
  reloaded.save();
  // A reload followed by a fresh save must reproduce the same bytes, so loading loses nothing.
  EXPECT_EQ(readFile(path, 64 << 20), text);
}

TEST_F(BaselineStoreTest, TheReaderKeepsEveryStrictnessRule) {
  const std::string entry = R"("e":{"reservoirs":{"cpu_percent":{"values":[1,2.5]}},"seasonal":{},"lastSeen":1})";
  // Builds a file whose only seasonal summary has the given count text.
  auto withSummary = [](const std::string& count) {
    return R"({"robust":{"k":{"reservoirs":{},"seasonal":{"cpu_percent|wd-2":{"median":1,"mad":0,"count":)" + count +
           R"(,"warmup":[1]}},"lastSeen":1}}})";
  };
  struct Case {
    std::string text;
    bool readable;
  };
  // Integer fields accept any whole-valued JSON number, such as 1.0 or 1e1. They refuse 1.5,
  // strings, null and 2^63, which overflows a signed 64-bit count. Nested objects must be complete
  // and well typed, and a lastSeen of 1e400 is refused. Extra top-level keys and top-level nulls
  // are allowed. Nesting past the limit, trailing text and an invalid byte each refuse the file.
  const Case cases[] = {
      {withSummary("1"), true},
      {withSummary("1.0"), true},
      {withSummary("1e1"), true},
      {withSummary("1.5"), false},
      {withSummary("\"1\""), false},
      {withSummary("null"), false},
      {withSummary("9223372036854775808"), false},
      {R"({"schemaVersion":3.0,"robust":{)" + entry + "}}", true},
      {R"({"schemaVersion":3.5})", false},
      {R"({"robust":{"e":{"reservoirs":{"cpu_percent":{"values":[1,"2"]}},"seasonal":{},"lastSeen":1}}})", false},
      {R"({"robust":{"e":{"reservoirs":{"cpu_percent":{}},"seasonal":{},"lastSeen":1}}})", false},
      {R"({"robust":{"e":{"reservoirs":{},"seasonal":{}}}})", false},
      {R"({"robust":{"e":{"reservoirs":{},"seasonal":{},"lastSeen":1e400}}})", false},
      {R"({"baselines":{"b":{"ewmaCPUPercent":1,"ewmaRSSMB":2,"sampleCount":3,"firstSeen":4}}})", false},
      {R"({"baselines":{"b":{"ewmaCPUPercent":1,"ewmaRSSMB":2,"sampleCount":3.0,"firstSeen":4,"lastSeen":5}}})", true},
      {R"({"flagged":[{"identity":{"pid":1,"startAbsTime":2.5,"executableName":"x"},"kind":"k","flaggedAt":1}]})",
       false},
      {R"({"flagged":{}})", false},
      {R"({"robust":{)" + entry + R"(},"extra":)" + std::string(json::kNestingLimit, '[') +
           std::string(json::kNestingLimit, ']') + "}",
       false},
      {R"({"robust":{)" + entry + R"(},"extra":[1,{"a":null}],"baselines":null})", true},
      {R"({"robust":{)" + entry + "}} x", false},
      {"{\"robust\":{\"\xFF\":{}}}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 160));
    std::filesystem::remove_all(dir / "state");
    writeFileAtomically(path, c.text);
    BaselineStore store(path, clock);
    // The in-memory entry "before" shows whether the load replaced memory: a readable file removes
    // it, a refused file leaves it in place.
    store.record("before", 1, 1);
    store.loadIfNeeded(Date{1});
    EXPECT_EQ(!store.baseline("before"), c.readable);
    // The name of the set-aside copy uses the clock's time, kMonday, not the Date{1} given to
    // loadIfNeeded.
    EXPECT_EQ(std::filesystem::exists(path.string() + ".unreadable-" +
                                      std::to_string(static_cast<long long>(kMonday.unixSeconds()))),
              !c.readable);
  }
}

// Every value must have its field's type; when a key repeats its last value counts, and null counts as missing.
TEST_F(BaselineStoreTest, ARepeatedKeyCountsItsLastValue) {
  const std::string stats = R"("ewmaCPUPercent":1,"ewmaRSSMB":2,"sampleCount":3,"firstSeen":4)";
  struct Case {
    std::string text;
    std::optional<double> cpu;
  };
  // A repeated key counts its last value at both levels. A null there counts as missing, which
  // drops a required field or the whole baselines map. A wrongly typed value refuses the file even
  // if a later repeat is valid, and so does an earlier incomplete object under a repeated key.
  const Case cases[] = {
      {R"({"baselines":{"b":{)" + stats + R"(,"lastSeen":5,"ewmaCPUPercent":7}}})", 7},
      {R"({"baselines":{"b":{)" + stats + R"(,"lastSeen":null,"lastSeen":5}}})", 1},
      {R"({"baselines":{"b":{)" + stats + R"(,"lastSeen":5,"lastSeen":null}}})", std::nullopt},
      {R"({"baselines":{"b":{)" + stats + R"(,"lastSeen":"x","lastSeen":5}}})", std::nullopt},
      {R"({"baselines":{"c":{)" + stats + R"(,"lastSeen":5}},"baselines":{"b":{)" + stats + R"(,"lastSeen":5}}})", 1},
      {R"({"baselines":{"b":{)" + stats + R"(,"lastSeen":5}},"baselines":null})", std::nullopt},
      {R"({"baselines":{"b":{)" + stats + R"(,"lastSeen":5,"ewmaCPUPercent":9},"b":{)" + stats +
           R"(,"lastSeen":5}}})",
       1},
      {R"({"baselines":{"b":{"ewmaCPUPercent":9},"b":{)" + stats + R"(,"lastSeen":5}}})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::filesystem::remove_all(dir / "state");
    writeFileAtomically(path, c.text);
    BaselineStore store(path, clock);
    store.loadIfNeeded(Date{1});
    const auto loaded = store.baseline("b");
    EXPECT_EQ(loaded ? std::optional(loaded->ewmaCPUPercent) : std::nullopt, c.cpu);
  }
}

TEST_F(BaselineStoreTest, NoTickOrObservationCanStopLaterSaves) {
  BaselineStore store(path, clock);
  store.recordTick("A", kMonday, {{kCPU, 10}, {kMemory, 1000}}, true, 5, utc);
  // A tick time that is not finite is refused whole.
  for (const double time : {NAN, INFINITY, -INFINITY}) {
    // A non-finite tick time returns no baselines and records nothing. observationCount still
    // reports the existing sample count of 1.
    const auto judgment = store.recordTick("A", Date{time}, {{kCPU, 10}, {kMemory, 1000}}, true, 0, utc);
    EXPECT_TRUE(judgment.baselines.empty());
    EXPECT_EQ(judgment.observationCount, 1);
  }
  EXPECT_EQ(store.baseline("A")->sampleCount, 1);
  EXPECT_EQ(store.robustStats("A", kCPU)->count, 1);
  // A value that is not a number is dropped alone; the memory average keeps its level.
  store.recordTick("A", kMonday, {{kCPU, 20}, {kMemory, NAN}}, true, 5, utc);
  EXPECT_EQ(store.baseline("A")->ewmaRSSMB, 1000);
  // Only CPU moves, to 10 + 0.03 × (20 − 10) = 10.3, and the sample still counts.
  EXPECT_DOUBLE_EQ(store.baseline("A")->ewmaCPUPercent, 10.3);
  EXPECT_EQ(store.baseline("A")->sampleCount, 2);
  store.record("A", 20, INFINITY);
  EXPECT_EQ(store.baseline("A")->ewmaRSSMB, 1000);
  // record with an infinite memory value likewise keeps the memory average but counts the sample.
  EXPECT_EQ(store.baseline("A")->sampleCount, 3);
  // Values so large that their mean overflows: the second one is dropped from the window and the summary.
  store.recordTick("huge", kMonday, {{kMemory, 1.7e308}}, true, 5, utc);
  store.recordTick("huge", kMonday, {{kMemory, 1.7e308}}, true, 5, utc);
  EXPECT_EQ(store.robustStats("huge", kMemory)->count, 1);
  EXPECT_EQ(*store.seasonalStats("huge", kMemory, "wd-2"), (RobustStats{1.7e308, 0, 1}));
  store.recordTick("huge", kMonday, {{kCPU, -1.7e308}, {kMemory, 1}}, true, 5, utc);
  store.recordTick("huge", kMonday, {{kCPU, 1.7e308}, {kMemory, 1}}, true, 5, utc);
  // Going from −1.7e308 to 1.7e308 makes the averaging step overflow, so the second tick is left
  // out of the average and sampleCount stays 1.
  EXPECT_EQ(store.baseline("huge")->sampleCount, 1);
  EXPECT_EQ(store.baseline("huge")->ewmaCPUPercent, -1.7e308);

  store.save();
  BaselineStore reloaded(path, clock);
  reloaded.loadIfNeeded(kMonday);
  EXPECT_EQ(reloaded.baseline("A")->sampleCount, 3);
  // The save still succeeds. The memory window holds 1.7e308 and the two later 1s.
  EXPECT_EQ(reloaded.robustStats("huge", kMemory)->count, 3);
}

TEST_F(BaselineStoreTest, AFileThatExistsButCannotBeReadIsKeptAside) {
  // Larger than the store reads (256 MiB), but sparse, so the test writes almost nothing.
  writeFileAtomically(path, "{");
  std::filesystem::resize_file(path, (256u << 20) + 1);
  BaselineStore store(path, clock);
  store.loadIfNeeded(kMonday);
  // After a refused load, save writes what memory holds, because the original has been set aside.
  store.save();
  const auto copy = path.string() + ".unreadable-" + std::to_string(static_cast<long long>(kMonday.unixSeconds()));
  ASSERT_TRUE(std::filesystem::exists(copy));
  // The copy keeps the full size, so it is the whole file and not a truncated read.
  EXPECT_EQ(std::filesystem::file_size(copy), (256u << 20) + 1);
}

// A FIFO cannot be read, and no copy of it can be made (as with another user's private file): no save replaces it.
TEST_F(BaselineStoreTest, AFileThatCannotBeKeptAsideIsNeverReplaced) {
  std::filesystem::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  BaselineStore store(path, clock);
  store.loadIfNeeded(kMonday);
  store.record("A", 1, 1);
  store.save();
  store.cacheExpertResult(ExpertResult{}, "A", Anomaly::Kind::sustainedCPU);
  // Neither the save nor the caching of an expert result, which also saves, replaces the FIFO, and
  // no unreadable copy appears.
  EXPECT_TRUE(std::filesystem::is_fifo(path));
  EXPECT_TRUE(testing::unreadableCopies(path.parent_path()).empty());

  // Once it is gone there is nothing to lose, and the next save writes what memory holds.
  std::filesystem::remove(path);
  store.save();
  BaselineStore reloaded(path, clock);
  reloaded.loadIfNeeded(kMonday);
  EXPECT_TRUE(reloaded.baseline("A"));
}

TEST(BaselineStatsTest, Sentences) {
  BaselineStats stats{24, 1024, 10, Date{0}, Date{0}};
  const std::uint64_t eightGiB = 8ULL << 30;
  // 24% averaged over 8 cores is 3% of the total. 1024 MB of 8 GiB is 12.5%, shown as 13%. Equal
  // first and last seen times give "so far".
  EXPECT_EQ(stats.sentence(8, eightGiB),
            "Normally uses about 3% of your total processing power and about 13% of your memory so far.");
  stats.lastSeen = Date{1.5 * 86400};
  // 1.5 days between first and last seen rounds down to 1 day.
  EXPECT_NE(stats.sentence(8, eightGiB).find("over the last 1 day."), std::string::npos);
  stats.lastSeen = Date{2 * 86400};
  EXPECT_NE(stats.sentence(8, eightGiB).find("over the last 2 days."), std::string::npos);
  stats.ewmaCPUPercent = 40;
  // A value equal to the sustained-CPU average gives no grounding sentence, and a value above it
  // does. rssLeak gives one even at 0.
  EXPECT_FALSE(stats.groundingSentence(40, Anomaly::Kind::sustainedCPU));
  EXPECT_TRUE(stats.groundingSentence(41, Anomaly::Kind::sustainedCPU));
  EXPECT_TRUE(stats.groundingSentence(0, Anomaly::Kind::rssLeak));
  // key prefers the identity's fourth field when present and falls back to the executable name.
  EXPECT_EQ(BaselineStore::key(ProcessIdentity{1, 1, "exe", "com.x", std::nullopt, InstallSource::other, false}), "com.x");
  EXPECT_EQ(BaselineStore::key(ProcessIdentity{1, 1, "exe", std::nullopt, std::nullopt, InstallSource::other, false}),
            "exe");
}

TEST(BaselineStatsTest, PeriodsOfAnyLength) {
  const struct {
    double firstSeen;
    double lastSeen;
    const char* period;
  } cases[] = {
      {0, 86399, "so far."},
      {86400, 0, "so far."},
      {0, std::nan(""), "so far."},
      {-1e308, 1e308, "so far."},  // the difference overflows to infinity: no whole number of days
      {0, 1e20 * 86400, "over the last 100000000000000000000 days."},
      {-9.3e18 * 86400, 0, "over the last 9300000000000000000 days."},
  };
  // Spans under one day, negative spans, NaN spans and spans that overflow all say "so far".
  // Whole-day counts are written out in full, even past what a 64-bit integer holds.
  for (const auto& c : cases) {
    BaselineStats stats{24, 1024, 10, Date{c.firstSeen}, Date{c.lastSeen}};
    const std::string sentence = stats.sentence(8, 8ULL << 30);
    EXPECT_TRUE(sentence.ends_with(std::string(" of your memory ") + c.period)) << sentence;
  }
}

}  // namespace
}  // namespace quelvaris
