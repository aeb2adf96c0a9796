#include "Transport/SendLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "Foundation/Base64.h"
#include "Foundation/FileIO.h"
#include "Foundation/Json.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

namespace fs = std::filesystem;
using Flow = SendLog::Entry::Flow;

std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& item : fs::directory_iterator(folder)) files.push_back(item.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(SendLogTest, FlowsHaveFixedTexts) {
  const std::pair<Flow, const char*> cases[] = {
      {Flow::signature, "signature"}, {Flow::triage, "triage"}, {Flow::discovery, "discovery"}};
  for (const auto& [flow, text] : cases) {
    EXPECT_EQ(SendLog::Entry::rawValue(flow), text);
    EXPECT_EQ(SendLog::Entry::flowFromRawValue(text), flow);
  }
  for (const char* other : {"", "Triage", "triage ", "ingest"}) {
    EXPECT_FALSE(SendLog::Entry::flowFromRawValue(other).has_value()) << other;
  }
}

TEST(SendLogTest, RecordWritesOneFileNamedBySendTimeAndId) {
  testing::TempDir temp;
  const fs::path folder = temp / "deep/send-log";
  struct Case {
    double unixSeconds;
    const char* namePrefix;
  };
  const Case cases[] = {{1700000000.25, "1700000000.25-"}, {1700000000.0, "1700000000.0-"}, {12.5, "12.5-"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.namePrefix);
    ManualClock clock(Date::fromUnixSeconds(c.unixSeconds));
    SendLog log(folder, clock);
    const std::string payload("{\"summary\":\"x/y\"}\0\xff", 19);
    SendLog::Entry entry = log.record(Flow::triage, payload);

    EXPECT_EQ(entry.flow, Flow::triage);
    EXPECT_EQ(entry.payload, payload);
    EXPECT_EQ(entry.sentAt, Date::fromUnixSeconds(c.unixSeconds));
    EXPECT_EQ(log.all(), std::vector<SendLog::Entry>{entry});

    const fs::path file = folder / (c.namePrefix + entry.id.uuidString() + ".json");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(SendLog::fileName(entry), file.filename().string());
    Json json = json::parse(readFile(file, 1 << 20));
    EXPECT_EQ(json.size(), 4u);
    EXPECT_EQ(json["id"], entry.id.uuidString());
    EXPECT_EQ(json["flow"], "triage");
    EXPECT_EQ(json["sentAt"].get<double>(), c.unixSeconds - Date::kUnixEpochOffset);
    EXPECT_EQ(base64Decode(json["payload"].get<std::string>()), payload);
    EXPECT_EQ(SendLog::Entry::fromJson(json), entry);

    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

TEST(SendLogTest, RecordsInOneClockTickGetSeparateFiles) {
  testing::TempDir temp;
  ManualClock clock(Date{800000000});
  SendLog log(temp.path(), clock);
  auto first = log.record(Flow::signature, "a");
  auto second = log.record(Flow::discovery, "b");
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(log.all(), (std::vector<SendLog::Entry>{first, second}));
  EXPECT_EQ(filesIn(temp.path()).size(), 2u);
}

TEST(SendLogTest, AFailedWriteIsThrownAndTheEntryStillListed) {
  testing::TempDir temp;
  const fs::path blocker = temp / "blocked";
  writeFileAtomically(blocker, "not a folder");
  SendLog log(blocker / "log");
  EXPECT_THROW(log.record(Flow::triage, "body"), std::exception);
  auto entries = log.all();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].payload, "body");
  EXPECT_FALSE(fs::exists(blocker / "log"));
}

TEST(SendLogTest, ANewLogStartsEmptyAndLoadsNothing) {
  testing::TempDir temp;
  SendLog(temp.path()).record(Flow::triage, "earlier run");
  SendLog log(temp.path());
  EXPECT_TRUE(log.all().empty());
  log.record(Flow::triage, "this run");
  EXPECT_EQ(log.all().size(), 1u);
  EXPECT_EQ(filesIn(temp.path()).size(), 2u);
}

TEST(SendLogTest, ConcurrentRecordsAllLand) {
  testing::TempDir temp;
  SendLog log(temp.path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 5; ++i) log.record(Flow::triage, std::to_string(t * 10 + i));
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> payloads;
  for (const auto& entry : log.all()) payloads.insert(entry.payload);
  EXPECT_EQ(payloads.size(), 40u);
  EXPECT_EQ(filesIn(temp.path()).size(), 40u);
}

TEST(SendLogTest, EntryReadsBackOnlyWithAllFourKeysWellTyped) {
  const Json good = json::parse(
      R"({"id":"0A1B2C3D-0000-4000-8000-00000000000F","flow":"discovery","sentAt":12.5,"payload":"eyJhIjoxfQ=="})");
  SendLog::Entry entry = SendLog::Entry::fromJson(good);
  EXPECT_EQ(entry.id.uuidString(), "0A1B2C3D-0000-4000-8000-00000000000F");
  EXPECT_EQ(entry.flow, Flow::discovery);
  EXPECT_EQ(entry.sentAt, Date{12.5});
  EXPECT_EQ(entry.payload, "{\"a\":1}");

  struct Case {
    const char* what;
    const char* key;
    Json value;
  };
  const Case cases[] = {
      {"missing id", "id", nullptr},          {"id not a UUID", "id", "nope"},
      {"id a number", "id", 1},               {"unknown flow", "flow", "ingest"},
      {"missing flow", "flow", nullptr},      {"sentAt a string", "sentAt", "12.5"},
      {"missing sentAt", "sentAt", nullptr},  {"payload not Base64", "payload", "eyJhIjoxfQ"},
      {"payload a number", "payload", 3},     {"missing payload", "payload", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json broken = good;
    if (c.value.is_null()) {
      broken.erase(c.key);
    } else {
      broken[c.key] = c.value;
    }
    EXPECT_THROW(SendLog::Entry::fromJson(broken), JsonError);
  }
}

}  // namespace
}  // namespace quelvaris
