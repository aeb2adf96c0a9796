/*
 * Checks SensorStatus, the status record shared through a JSON file. The tests cover its constants
 * and file location, the one-line summary built from its counts and top card, and lenient reading.
 * Missing or null keys take defaults, while wrong types, non-whole or oversized numbers and
 * malformed text make read return nullopt. write produces compact JSON that reads back equal,
 * creates missing folders with mode 0700, and throws on unwritable values without touching the
 * previous file.
 */
#include "Detection/SensorStatus.h"

#include <sys/stat.h>

#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "Foundation/FileIO.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

using testing::TempDir;
using TopCard = SensorStatus::TopCard;

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Builds a status with a fixed updatedAt, so each case differs only in the fields it sets.
SensorStatus status(bool monitoring, std::int64_t active, std::int64_t quiet, std::int64_t watched,
                    std::optional<TopCard> card = std::nullopt) {
  SensorStatus value;
  value.updatedAt = Date{800000000.25};
  value.monitoringEnabled = monitoring;
  value.activeCount = active;
  value.quietCount = quiet;
  value.watchedProcessCount = watched;
  value.topCard = std::move(card);
  return value;
}

TEST(SensorStatusTest, ConstantsAndLocations) {
  EXPECT_EQ(SensorStatus::appGroupID, "K2XW9PLM4T.app.quelvaris.sensor");
  EXPECT_EQ(SensorStatus::fileName, "status.json");
  EXPECT_EQ(SensorStatus::commandNotification, "app.quelvaris.sensor.command");
  // fileURL joins the container folder with fileName.
  EXPECT_EQ(SensorStatus::fileURL("/shared/box"), std::filesystem::path("/shared/box/status.json"));
}

TEST(SensorStatusTest, SummaryLine) {
  const TopCard kernel{"kernel_task", "High CPU", "High CPU", 1, "kernel_task|sustained_cpu|cpu", false};
  const TopCard dasd{"dasd", "Memory", "Memory climbing", 2, "k", true};
  struct Case {
    SensorStatus status;
    const char* expected;
  };
  // Paused monitoring overrides every count. Otherwise an active count of 1 is singular and any
  // other nonzero one, even −1, is plural, with the top card's third field appended after its
  // process name. With no active anomalies the quiet count is added only when positive, and the
  // watched count is always written with "processes".
  const Case cases[] = {
      {status(false, 5, 3, 400, kernel), "Monitoring is paused. Nothing is being watched right now."},
      {status(true, 1, 0, 10, kernel), "1 anomaly needs attention. Top: kernel_task \xE2\x80\x94 High CPU"},
      {status(true, 2, 0, 10, dasd), "2 anomalies need attention. Top: dasd \xE2\x80\x94 Memory climbing"},
      {status(true, 3, 9, 10), "3 anomalies need attention."},
      {status(true, -1, 0, 10), "-1 anomalies need attention."},
      {status(true, 0, 0, 0), "Yes \xE2\x80\x94 all systems nominal. Watching 0 processes."},
      {status(true, 0, 1, 412, kernel),
       "Yes \xE2\x80\x94 all systems nominal. Watching 412 processes. 1 low-confidence observation stayed below the "
       "alert bar."},
      {status(true, 0, 2, 1),
       "Yes \xE2\x80\x94 all systems nominal. Watching 1 processes. 2 low-confidence observations stayed below the "
       "alert bar."},
      {status(true, 0, -4, 3), "Yes \xE2\x80\x94 all systems nominal. Watching 3 processes."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.status.summaryLine(), c.expected);
}

TEST(SensorStatusTest, ReadingIsTolerantOfMissingKeysAndStrictAboutTypes) {
  // Missing keys read as these defaults, with updatedAt at Date::distantPast().
  const SensorStatus defaults = [] {
    SensorStatus value;
    value.updatedAt = Date::distantPast();
    return value;
  }();
  const TopCard defaultCard{"?", "", "", 3, "", false};
  struct Case {
    const char* name;
    std::string text;
    std::optional<SensorStatus> expected;
  };
  auto withCard = [&](std::optional<TopCard> card) {
    auto value = defaults;
    value.topCard = std::move(card);
    return value;
  };
  auto withVersion = [&](std::int64_t version) {
    auto value = defaults;
    value.schemaVersion = version;
    return value;
  };
  // Null counts as missing, and a card object takes its own defaults: process "?" and tier 3. Any
  // present key of the wrong type fails the whole read. Integers must be whole and fit int64,
  // though 2.0 is taken as 2, and 1e400 is refused because it overflows a double.
  const Case cases[] = {
      {"empty object", "{}", defaults},
      {"nulls", R"({"schemaVersion":null,"updatedAt":null,"monitoringEnabled":null,"activeCount":null,"topCard":null})",
       defaults},
      {"empty card", R"({"topCard":{}})", withCard(defaultCard)},
      {"any version, unknown keys", R"({"schemaVersion":99,"future":[1,2]})", withVersion(99)},
      {"count as text", R"({"activeCount":"2"})", std::nullopt},
      {"fractional count", R"({"activeCount":2.5})", std::nullopt},
      {"tier with a zero fraction", R"({"topCard":{"safetyTier":2.0}})", withCard(TopCard{"?", "", "", 2, "", false})},
      {"count beyond 64 bits", R"({"watchedProcessCount":9223372036854775808})", std::nullopt},
      {"time beyond a double", R"({"updatedAt":1e400})", std::nullopt},
      {"monitoring as a number", R"({"monitoringEnabled":1})", std::nullopt},
      {"card as text", R"({"topCard":"kernel_task"})", std::nullopt},
      {"card field of the wrong type", R"({"topCard":{"safetyTier":"1"}})", std::nullopt},
      {"truncated", R"({"activeCount":2,"topCard":{"processName":"x")", std::nullopt},
      {"array", "[]", std::nullopt},
      {"invalid UTF-8", "{\"topCard\":{\"processName\":\"\xC3\x28\"}}", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto file = dir / "status.json";
    writeText(file, c.text);
    EXPECT_EQ(SensorStatus::read(file), c.expected) << c.name;
  }
}

TEST(SensorStatusTest, WritesCompactJsonThatReadsBackIdentically) {
  TempDir dir;
  const auto container = dir / "not" / "yet" / "there";
  const auto file = SensorStatus::fileURL(container);

  auto noCard = status(true, 0, 1, 412);
  // 0.1 + 0.2 is written as 0.30000000000000004, enough digits for read to restore the identical
  // Date.
  noCard.updatedAt = Date{0.1 + 0.2};
  noCard.write(file);
  // Keys follow a fixed order with no spaces, and a missing top card leaves out the topCard key
  // entirely.
  EXPECT_EQ(readFile(file, 4096),
            R"({"schemaVersion":1,"updatedAt":0.30000000000000004,"monitoringEnabled":true,"activeCount":0,)"
            R"("quietCount":1,"watchedProcessCount":412})");
  EXPECT_EQ(SensorStatus::read(file), noCard);

  // Quotes, a slash and non-ASCII text in the card must survive a write and read unchanged.
  const auto withCard = status(true, 2, 0, 9,
                               TopCard{"Caf\xC3\xA9 \"/x\"", "CPU", "High CPU", 2, "com.example/caf\xC3\xA9|a|b", true});
  withCard.write(file);
  EXPECT_EQ(SensorStatus::read(file), withCard);
  struct stat info {};
  ASSERT_EQ(::stat(container.c_str(), &info), 0);
  // The three missing folders are created, and the innermost one ends up private to its owner.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SensorStatusTest, WriteReportsFailuresAndKeepsThePreviousFile) {
  TempDir dir;
  const auto file = dir / "status.json";
  const auto good = status(true, 0, 0, 1);
  good.write(file);

  auto bad = good;
  bad.updatedAt = Date{std::numeric_limits<double>::infinity()};
  // A non-finite time and text that is not valid UTF-8 each throw JsonError before the file is
  // replaced, so the earlier status still reads back.
  EXPECT_THROW(bad.write(file), JsonError);
  auto badText = good;
  badText.topCard = TopCard{"\xFF", "", "", 1, "", false};
  EXPECT_THROW(badText.write(file), JsonError);
  EXPECT_EQ(SensorStatus::read(file), good);

  writeText(dir / "blocker", "");
  // A path beneath a plain file cannot be created, which surfaces as std::system_error rather than
  // JsonError.
  EXPECT_THROW(good.write(dir / "blocker" / "status.json"), std::system_error);
}

TEST(SensorStatusTest, AMissingFileReadsAsAbsent) {
  TempDir dir;
  EXPECT_EQ(SensorStatus::read(dir / "status.json"), std::nullopt);
  // read returns nullopt both for a missing path and for a folder.
  EXPECT_EQ(SensorStatus::read(dir.path()), std::nullopt) << "a folder is not a status";
}

}  // namespace
}  // namespace quelvaris
