/*
 * Tests AcknowledgmentStore, which keeps per-condition acknowledgment records in memory and writes
 * them to a JSON file. It covers evaluate's ordered re-alert rules, decide removing records that
 * re-alert, the exact saved text and its 0600 mode, canonically equivalent keys, refusal of values
 * that could never be saved, defaults for missing keys, and what loading does with undecodable,
 * missing or uncopyable files. Tests call loadIfNeeded before changes, except those that check how
 * a later load treats memory. AcknowledgmentDefaults' envelope multiplier and prompts are checked
 * alongside.
 */
#include "Detection/AcknowledgmentStore.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "Detection/AcknowledgmentDefaults.h"
#include "Foundation/FileIO.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

using Reason = ReAlertDecision::Reason;
using testing::TempDir;

// NaN and infinity serve both the comparison rules and the refusal of unsavable records.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The 1 << 20 byte cap is far above any file these tests write.
std::string readText(const std::filesystem::path& path) { return readFile(path, 1 << 20); }

// Field order is magnitude, multiplier, ackedAt, snoozeUntil, start time; ackedAt is fixed at 1000
// because evaluate's cases do not depend on it.
AcknowledgmentRecord record(double magnitude, double multiplier, std::uint64_t start,
                            std::optional<Date> snoozeUntil = std::nullopt) {
  return AcknowledgmentRecord{magnitude, multiplier, Date{1000}, snoozeUntil, start};
}

TEST(AcknowledgmentStoreTest, ConditionKeyJoinsThePartsWithBars) {
  EXPECT_EQ(AcknowledgmentStore::conditionKey("a", "b", "c"), "a|b|c");
  EXPECT_EQ(AcknowledgmentStore::conditionKey("a", "", "c"), "a||c");
  // Parts are not escaped, so a bar inside a part stays in the key as is.
  EXPECT_EQ(AcknowledgmentStore::conditionKey("x|y", "b", ""), "x|y|b|");
}

TEST(AcknowledgmentStoreTest, EvaluateAppliesTheFirstRuleThatHolds) {
  struct Case {
    const char* name;
    std::optional<AcknowledgmentRecord> record;
    double magnitude;
    std::uint64_t start;
    double now;
    ReAlertDecision expected;
  };
  // Rules apply in order: no record gives notAcknowledged; a different start time re-alerts as a
  // new instance whatever the snooze or magnitude; a snooze whose end is at or before now
  // re-alerts as expired even when calmer; otherwise a magnitude above 40 x 1.5 = 60 is materially
  // worse, while 60 itself and NaN are suppressed. A default record has magnitude 0, so any
  // positive value re-alerts.
  const Case cases[] = {
      {"no record", std::nullopt, 1e9, 7, 0, ReAlertDecision::notAcknowledged()},
      {"other instance, even snoozed and calm", record(40, 1.5, 100, Date{5000}), 1, 200, 10,
       ReAlertDecision::realert(Reason::newInstance)},
      {"snooze ending exactly now", record(40, 1.5, 100, Date{5000}), 1, 100, 5000,
       ReAlertDecision::realert(Reason::snoozeExpired)},
      {"snooze ended, calmer than before", record(40, 1.5, 100, Date{5000}), 0, 100, 9000,
       ReAlertDecision::realert(Reason::snoozeExpired)},
      {"snooze running a second longer, inside the envelope", record(40, 1.5, 100, Date{5001}), 60, 100, 5000,
       ReAlertDecision::suppress()},
      {"running snooze does not hide worsening", record(40, 1.5, 100, Date{5001}), 61, 100, 5000,
       ReAlertDecision::realert(Reason::materiallyWorse)},
      {"exactly at the envelope", record(40, 1.5, 100), 60, 100, 0, ReAlertDecision::suppress()},
      {"just above the envelope", record(40, 1.5, 100), 60.001, 100, 0,
       ReAlertDecision::realert(Reason::materiallyWorse)},
      {"not a number never counts as worse", record(40, 1.5, 100), kNaN, 100, 0, ReAlertDecision::suppress()},
      {"default record, positive magnitude", AcknowledgmentRecord{}, 0.5, 0, 0,
       ReAlertDecision::realert(Reason::materiallyWorse)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AcknowledgmentStore::evaluate(c.record, c.magnitude, c.start, Date{c.now}), c.expected) << c.name;
  }
}

TEST(AcknowledgmentStoreTest, ReasonsHaveFixedStringValues) {
  for (auto [reason, text] : {std::pair{Reason::materiallyWorse, "materially_worse"},
                              std::pair{Reason::newInstance, "new_instance"},
                              std::pair{Reason::snoozeExpired, "snooze_expired"}}) {
    EXPECT_EQ(ReAlertDecision::rawValue(reason), text);
    EXPECT_EQ(ReAlertDecision::reasonFromRawValue(text), reason);
  }
  // Parsing reasons is case-sensitive.
  EXPECT_EQ(ReAlertDecision::reasonFromRawValue("Materially_Worse"), std::nullopt);
  // Re-alert decisions compare their reasons too.
  EXPECT_NE(ReAlertDecision::realert(Reason::newInstance), ReAlertDecision::realert(Reason::snoozeExpired));
}

TEST(AcknowledgmentStoreTest, EnvelopeMultiplierIsWiderOnlyForTheUsersOwnApps) {
  struct Case {
    std::optional<std::string> bundleID;
    InstallSource source;
    bool root;
    double expected;
  };
  // 2.0 holds only with a bundle identifier, a source other than appleSystem and a non-root owner,
  // which homebrew meets as well; any one missing gives 1.5. isUserForegroundApp must agree with
  // exactly those 2.0 cases.
  const Case cases[] = {
      {std::nullopt, InstallSource::userApplication, false, 1.5},
      {"com.apple.dock", InstallSource::appleSystem, false, 1.5},
      {"com.example.app", InstallSource::userApplication, true, 1.5},
      {"com.example.app", InstallSource::userApplication, false, 2.0},
      {"org.example.tool", InstallSource::homebrew, false, 2.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AcknowledgmentDefaults::envelopeMultiplier(c.bundleID, c.source, c.root), c.expected)
        << c.bundleID.value_or("(none)");
    EXPECT_EQ(AcknowledgmentDefaults::isUserForegroundApp(c.bundleID, c.source, c.root), c.expected == 2.0);
  }
}

TEST(AcknowledgmentStoreTest, AckPromptAppendsTheTextWithItsOwnLeadingSpace) {
  // The flag picks between the two texts, and the process name begins each prompt.
  EXPECT_EQ(AcknowledgmentDefaults::ackPrompt("Safari", true),
            "Safari is working hard \xE2\x80\x94 expected? \xE2\x80\x9CNormal for me\xE2\x80\x9D accepts this much as "
            "its normal. You'll still be told if it gets materially worse, changes behavior, or restarts.");
  EXPECT_EQ(AcknowledgmentDefaults::ackPrompt("mds", false),
            "mds is a background or system process behaving unusually. \xE2\x80\x9CNormal for me\xE2\x80\x9D raises "
            "its threshold slightly \xE2\x80\x94 it never mutes it. Any material worsening re-alerts.");
}

TEST(AcknowledgmentStoreTest, ChangesAreSavedAndReadBackByANewStore) {
  TempDir dir;
  const auto file = dir / "nested" / "acks.json";
  {
    AcknowledgmentStore store(file);
    store.loadIfNeeded();
    ASSERT_TRUE(store.acknowledge("Safari|sustained_cpu|cpu", 80, 2.0, 42, Date{700}));
    ASSERT_TRUE(store.snooze("mds|disk.thrash|disk", Date{9000.5}, 12.25, 1.5, 7, Date{800}));
  }
  // Each change saves on its own; the store creates the nested folder and gives the file mode
  // 0600. An absent snooze end is left out of the record, and doubles are written with a decimal
  // point.
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(readText(file),
            R"({"schemaVersion":1,"records":{"Safari|sustained_cpu|cpu":{"acknowledgedMagnitude":80.0,)"
            R"("envelopeMultiplier":2.0,"ackedAt":700.0,"processStartAbsTime":42},"mds|disk.thrash|disk":)"
            R"({"acknowledgedMagnitude":12.25,"envelopeMultiplier":1.5,"ackedAt":800.0,"snoozeUntil":9000.5,)"
            R"("processStartAbsTime":7}}})");

  AcknowledgmentStore reloaded(file);
  reloaded.loadIfNeeded();
  EXPECT_EQ(reloaded.count(), 2u);
  EXPECT_EQ(reloaded.record("Safari|sustained_cpu|cpu"), (AcknowledgmentRecord{80, 2.0, Date{700}, std::nullopt, 42}));
  EXPECT_EQ(reloaded.record("mds|disk.thrash|disk"), (AcknowledgmentRecord{12.25, 1.5, Date{800}, Date{9000.5}, 7}));
}

TEST(AcknowledgmentStoreTest, DecideRemovesARealertingRecordAndLeavesTheFileAloneOnSuppress) {
  TempDir dir;
  const auto file = dir / "acks.json";
  AcknowledgmentStore store(file);
  store.loadIfNeeded();
  store.acknowledge("a|b|c", 40, 1.5, 100, Date{0});
  store.acknowledge("d|e|f", 40, 1.5, 100, Date{0});
  const auto before = readText(file);
  // With the file gone, any write from the next two calls would recreate it.
  std::filesystem::remove(file);

  EXPECT_EQ(store.decide("a|b|c", 50, 100, Date{10}), ReAlertDecision::suppress());
  EXPECT_FALSE(std::filesystem::exists(file)) << "suppress must not write";
  EXPECT_EQ(store.decide("zzz", 1e9, 100, Date{10}), ReAlertDecision::notAcknowledged());
  EXPECT_FALSE(std::filesystem::exists(file)) << "an unknown key must not write";

  writeText(file, before);
  // Re-alerting removes the record and saves, leaving the other record in the file.
  EXPECT_EQ(store.decide("a|b|c", 61, 100, Date{10}), ReAlertDecision::realert(Reason::materiallyWorse));
  EXPECT_EQ(store.count(), 1u);
  EXPECT_EQ(store.record("a|b|c"), std::nullopt);
  EXPECT_EQ(readText(file).find("a|b|c"), std::string::npos);
  EXPECT_NE(readText(file).find("d|e|f"), std::string::npos);
}

TEST(AcknowledgmentStoreTest, RemoveSavesEvenWhenThereWasNothingToRemove) {
  TempDir dir;
  const auto file = dir / "acks.json";
  AcknowledgmentStore store(file);
  store.loadIfNeeded();
  // remove saves even when nothing changed; an empty store writes version 1 with an empty records
  // object.
  store.remove("missing");
  EXPECT_EQ(readText(file), R"({"schemaVersion":1,"records":{}})");
}

TEST(AcknowledgmentStoreTest, KeysThatAreCanonicallyEquivalentNameOneCondition) {
  TempDir dir;
  AcknowledgmentStore store(dir / "acks.json");
  store.loadIfNeeded();
  store.acknowledge("Caf\xC3\xA9|sustained_cpu|cpu", 10, 1.5, 1, Date{0});   // precomposed e-acute
  store.acknowledge("Cafe\xCC\x81|sustained_cpu|cpu", 20, 1.5, 1, Date{0});  // e + combining acute
  // The second key is canonically equivalent to the first, so it replaces that record: one entry
  // with magnitude 20.
  EXPECT_EQ(store.count(), 1u);
  EXPECT_EQ(store.record("Caf\xC3\xA9|sustained_cpu|cpu")->acknowledgedMagnitude, 20);
}

TEST(AcknowledgmentStoreTest, RefusesRecordsThatCouldNeverBeSaved) {
  TempDir dir;
  const auto file = dir / "acks.json";
  AcknowledgmentStore store(file);
  store.loadIfNeeded();
  ASSERT_TRUE(store.acknowledge("good", 1, 1.5, 1, Date{0}));
  const auto saved = readText(file);

  // A NaN magnitude, an infinite multiplier, ackedAt or snooze end, or a key that is not valid
  // UTF-8 is refused: the call returns false and neither memory nor the file changes.
  EXPECT_FALSE(store.acknowledge("bad", kNaN, 1.5, 1, Date{0}));
  EXPECT_FALSE(store.acknowledge("bad", 1, kInfinity, 1, Date{0}));
  EXPECT_FALSE(store.acknowledge("bad", 1, 1.5, 1, Date{-kInfinity}));
  EXPECT_FALSE(store.snooze("bad", Date{kInfinity}, 1, 1.5, 1, Date{0}));
  EXPECT_FALSE(store.acknowledge("bad\xFF", 1, 1.5, 1, Date{0}));
  EXPECT_EQ(store.count(), 1u);
  EXPECT_EQ(readText(file), saved);

  // Later changes still reach the disk.
  ASSERT_TRUE(store.acknowledge("next", 2, 1.5, 1, Date{0}));
  EXPECT_NE(readText(file).find("next"), std::string::npos);
}

TEST(AcknowledgmentStoreTest, MissingKeysTakeTheirDefaults) {
  TempDir dir;
  const auto file = dir / "acks.json";
  // Unknown keys at both levels are ignored, a null snooze end reads as absent, and a record
  // without fields takes magnitude 0, multiplier 1.5, ackedAt distantPast, no snooze and start
  // time 0.
  writeText(file, R"({"schemaVersion":7,"records":{"k":{},"n":{"snoozeUntil":null,"ackedAt":5},"x":{"extra":[1]}},"other":true})");
  AcknowledgmentStore store(file);
  store.loadIfNeeded();
  EXPECT_EQ(store.record("k"), (AcknowledgmentRecord{0, 1.5, Date::distantPast(), std::nullopt, 0}));
  EXPECT_EQ(store.record("n"), (AcknowledgmentRecord{0, 1.5, Date{5}, std::nullopt, 0}));
  EXPECT_EQ(store.count(), 3u);
  // With magnitude 0, any positive magnitude re-alerts, and removing the record saves the file
  // read below.
  EXPECT_EQ(store.decide("k", 0.001, 0, Date{0}), ReAlertDecision::realert(Reason::materiallyWorse));
  // The version is written back as read.
  EXPECT_EQ(readText(file).rfind(R"({"schemaVersion":7,)", 0), 0u);

  // A document without records loads as an empty snapshot.
  writeText(file, "{}");
  AcknowledgmentStore empty(file);
  empty.loadIfNeeded();
  EXPECT_EQ(empty.snapshot(), AcknowledgmentStore::Snapshot{});
}

TEST(AcknowledgmentStoreTest, AnUndecodableFileLeavesTheStoreEmptyAndIsKeptAside) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Each text fails to decode: bad syntax, wrong types, a start time that is negative, fractional
  // or past 64 bits, a magnitude that overflows a double, a non-object top level, invalid UTF-8,
  // or an empty file.
  const Case cases[] = {
      {"truncated", R"({"schemaVersion":1,"records":{"k":{"acknowledgedMagnitude":4)"},
      {"ackedAt as text", R"({"records":{"k":{"ackedAt":"yesterday"}}})"},
      {"records as a list", R"({"records":[]})"},
      {"record as a number", R"({"records":{"k":3}})"},
      {"negative start time", R"({"records":{"k":{"processStartAbsTime":-1}}})"},
      {"fractional start time", R"({"records":{"k":{"processStartAbsTime":1.5}}})"},
      {"start time beyond 64 bits", R"({"records":{"k":{"processStartAbsTime":18446744073709551616}}})"},
      {"magnitude beyond a double", R"({"records":{"k":{"acknowledgedMagnitude":1e400}}})"},
      {"version as text", R"({"schemaVersion":"1"})"},
      {"top level array", "[]"},
      {"invalid UTF-8", "{\"records\":{\"k\xFF\":{}}}"},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto file = dir / "acks.json";
    writeText(file, c.text);
    // The fixed clock makes the aside copy's name end in its Unix seconds, which the check below
    // relies on.
    ManualClock clock(Date::fromUnixSeconds(1800000000));
    AcknowledgmentStore store(file, clock);
    store.loadIfNeeded();
    EXPECT_EQ(store.count(), 0u) << c.name;
    const auto copies = testing::unreadableCopies(dir.path());
    ASSERT_EQ(copies.size(), 1u) << c.name;
    EXPECT_EQ(copies[0].filename(), "acks.json.unreadable-1800000000") << c.name;
    EXPECT_EQ(readText(copies[0]), c.text) << c.name;

    store.acknowledge("fresh", 1, 1.5, 1, Date{0});
    EXPECT_EQ(readText(copies[0]), c.text) << c.name << ": the copy survives the next save";
  }
}

// A FIFO cannot be read, and no copy of it can be made (as with another user's private file): no save replaces it.
TEST(AcknowledgmentStoreTest, AFileThatCannotBeKeptAsideIsNeverReplaced) {
  TempDir dir;
  const auto file = dir / "acks.json";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  AcknowledgmentStore store(file);
  store.loadIfNeeded();
  // Changes still return true and stay in memory while the FIFO remains untouched and no copy is
  // made.
  EXPECT_TRUE(store.acknowledge("first", 1, 1.5, 1, Date{0}));
  store.remove("nothing");
  store.save();
  EXPECT_TRUE(std::filesystem::is_fifo(file));
  EXPECT_TRUE(testing::unreadableCopies(dir.path()).empty());

  // Once it is gone there is nothing to lose; memory, still authoritative, is saved whole.
  std::filesystem::remove(file);
  // This save writes both records, since memory still held "first".
  EXPECT_TRUE(store.acknowledge("second", 1, 1.5, 1, Date{0}));
  AcknowledgmentStore reloaded(file);
  reloaded.loadIfNeeded();
  EXPECT_EQ(reloaded.count(), 2u);
}

TEST(AcknowledgmentStoreTest, TheLargestUnsignedStartTimeSurvivesTheRoundTrip) {
  TempDir dir;
  const auto file = dir / "acks.json";
  writeText(file, R"({"records":{"k":{"processStartAbsTime":18446744073709551615}}})");
  AcknowledgmentStore store(file);
  store.loadIfNeeded();
  // The uint64 maximum is read back exactly rather than through a double.
  EXPECT_EQ(store.record("k")->processStartAbsTime, std::numeric_limits<std::uint64_t>::max());
}

TEST(AcknowledgmentStoreTest, LoadsOnceAndKeepsMemoryWhenTheFileIsMissing) {
  TempDir dir;
  const auto file = dir / "acks.json";
  AcknowledgmentStore store(file);
  // A change before loading already writes the file, which is then removed.
  store.acknowledge("before-load", 1, 1.5, 1, Date{0});
  std::filesystem::remove(file);
  store.loadIfNeeded();
  // A missing file leaves memory as it was and makes no aside copy.
  EXPECT_EQ(store.count(), 1u) << "a missing file keeps what memory holds";
  EXPECT_TRUE(testing::unreadableCopies(dir.path()).empty());

  writeText(file, R"({"records":{"other":{}}})");
  // The file now exists, but loadIfNeeded does not load a second time.
  store.loadIfNeeded();
  EXPECT_EQ(store.record("other"), std::nullopt) << "the load is not retried";
}

TEST(AcknowledgmentStoreTest, ASuccessfulLoadReplacesMemory) {
  TempDir dir;
  const auto file = dir / "acks.json";
  writeText(file, R"({"records":{"on-disk":{}}})");
  AcknowledgmentStore store(file);
  store.acknowledge("in-memory", 1, 1.5, 1, Date{0});  // overwrites the file before the load, as documented
  // Rewritten because the acknowledge above replaced the file.
  writeText(file, R"({"records":{"on-disk":{}}})");
  store.loadIfNeeded();
  // Loading a readable file replaces what memory held, so the earlier in-memory record is gone.
  EXPECT_EQ(store.record("in-memory"), std::nullopt);
  EXPECT_TRUE(store.record("on-disk").has_value());
}

TEST(AcknowledgmentStoreTest, SaveFailuresAreSilentAndMemoryStaysAuthoritative) {
  TempDir dir;
  writeText(dir / "blocker", "a file where a folder should be");
  // The parent path is a regular file, so every save fails.
  AcknowledgmentStore store(dir / "blocker" / "acks.json");
  store.loadIfNeeded();
  // acknowledge still returns true and keeps the record, so its result does not report a failed
  // save.
  EXPECT_TRUE(store.acknowledge("k", 1, 1.5, 1, Date{0}));
  EXPECT_EQ(store.count(), 1u);
}

}  // namespace
}  // namespace quelvaris
