/*
 * Tests for AnomalyJournal, a capacity-bounded list of JournalEntry values kept newest first and
 * saved as compact JSON. Each test builds a journal over a fresh temporary folder with a
 * ManualClock fixed at kNowUnix, then checks memory through recent() and snapshot() and checks the
 * disk through the helpers below. The tests cover loading once with loadIfNeeded, saving on
 * record, clear and shrinking setMaxEntries, and handling damaged files. Damaged files are copied
 * aside under an ".unreadable-" name before being replaced, and a file that cannot be copied is
 * never overwritten.
 */
#include "Journal/AnomalyJournal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "Foundation/Clock.h"
#include "Foundation/Json.h"
#include "Journal/EntryBuilder.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

namespace fs = std::filesystem;
using testing::entryId;
using testing::makeEntry;
using testing::TempDir;

// 2026-12-16 12:00:00 UTC.
constexpr double kNowUnix = 1797422400;

// Reads the whole file as raw bytes, so invalid UTF-8 and embedded line breaks come back exactly
// as stored.
std::string readText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
  // Truncates first, so each write replaces the file rather than appending to it.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

// The ids of the entries in a journal file, in file order.
std::vector<UUID> idsInFile(const fs::path& path) {
  std::vector<UUID> ids;
  // Goes through json::parse and JournalEntry::fromJson rather than the journal, so the check sees
  // only what was actually saved.
  const Json document = json::parse(readText(path));
  for (const auto& entry : document.at("entries")) {
    ids.push_back(JournalEntry::fromJson(entry).id);
  }
  return ids;
}

std::vector<UUID> idsOf(const std::vector<JournalEntry>& entries) {
  std::vector<UUID> ids;
  for (const auto& entry : entries) ids.push_back(entry.id);
  return ids;
}

// Expands test numbers to the fixed ids makeEntry gives, e.g. {4, 3} becomes entryId(4),
// entryId(3), for direct comparison with idsOf.
std::vector<UUID> ids(std::initializer_list<int> numbers) {
  std::vector<UUID> result;
  for (int number : numbers) result.push_back(entryId(number));
  return result;
}

// Copies kept aside of an unreadable journal file.
std::vector<fs::path> unreadableCopies(const fs::path& folder) {
  std::vector<fs::path> copies;
  for (const auto& item : fs::directory_iterator(folder)) {
    // Matches on a substring, since the copy name carries a time suffix after ".unreadable-".
    if (item.path().filename().string().find(".unreadable-") != std::string::npos) copies.push_back(item.path());
  }
  return copies;
}

// Gives each test a new TempDir, a journal path inside it, and a clock that never advances, so
// names derived from the time are predictable.
class AnomalyJournalTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path file = dir / "journal.json";
  ManualClock clock{Date::fromUnixSeconds(kNowUnix)};

  AnomalyJournal makeJournal(std::int64_t maxEntries = AnomalyJournal::defaultMaxEntries) {
    return AnomalyJournal(file, maxEntries, clock);
  }
};

// Each row pairs a requested capacity with the one kept; zero, negatives and the int64 minimum all
// become 1, through both the constructor and setMaxEntries.
TEST_F(AnomalyJournalTest, CapacityIsAtLeastOne) {
  struct Row {
    std::int64_t given, kept;
  };
  for (auto row : {Row{0, 1}, Row{-5, 1}, Row{1, 1}, Row{7, 7}, Row{std::numeric_limits<std::int64_t>::min(), 1}}) {
    auto journal = makeJournal(row.given);
    EXPECT_EQ(journal.maxEntries(), row.kept) << row.given;
    journal.setMaxEntries(row.given + 0);
    EXPECT_EQ(journal.maxEntries(), row.kept) << row.given;
  }
  // Construction alone must not create or read the file; only saves and loads touch disk.
  EXPECT_FALSE(fs::exists(file)) << "creating a journal touches no file";
}

// With capacity 3, recording 1 to 4 leaves [4, 3, 2]: each record goes to the front and the oldest
// falls off the back.
TEST_F(AnomalyJournalTest, RecordKeepsNewestFirstDropsTheOldestAndSavesEveryTime) {
  auto journal = makeJournal(3);
  for (int number = 1; number <= 4; ++number) {
    journal.record(makeEntry(number));
    // The file is compared after every record, proving each record saves at once and in the same
    // order as memory.
    EXPECT_EQ(idsInFile(file), idsOf(journal.recent())) << "after recording " << number;
  }
  EXPECT_EQ(idsOf(journal.recent()), ids({4, 3, 2}));

  // Entries are not deduplicated by id; a repeated record pushes out entry 2 and leaves [4, 4, 3].
  journal.record(makeEntry(4));
  EXPECT_EQ(idsOf(journal.recent()), ids({4, 4, 3})) << "the same entry twice is kept twice";
}

TEST_F(AnomalyJournalTest, FileHoldsCompactJsonWithMode0600) {
  // The parent folders do not exist yet, so the first save must create them.
  auto journal = AnomalyJournal(dir / "new" / "folder" / "journal.json", 10, clock);
  journal.record(makeEntry(1, "Finder", "app_hung", AnomalyResolution::ended, 10.5, 12));
  const auto path = dir / "new" / "folder" / "journal.json";
  // The JSON has no spaces and keys in a fixed order, the absent bundleID is omitted entirely, and
  // whole-number times such as 12 are written as 12.0.
  EXPECT_EQ(readText(path),
            R"({"schemaVersion":1,"entries":[{"id":"00000000-0000-4000-8000-000000000001","processName":"Finder",)"
            R"("kind":"app_hung","summary":"Used a full core for 25 minutes","action":"Quit the app",)"
            R"("safetyTier":2,"judgedByModel":false,"detectedAt":10.5,"resolvedAt":12.0,"resolution":"ended"}]})");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // A file that already existed with wider permissions is narrowed by the next save.
  writeText(file, R"({"entries":[]})");
  // The file is widened to 0644 after an unrelated write; clear() must save and tighten it back to
  // 0600.
  fs::permissions(file, fs::perms(0644));
  auto other = makeJournal();
  other.loadIfNeeded();
  other.clear();
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(AnomalyJournalTest, SetMaxEntriesSavesOnlyWhenItDropsEntries) {
  auto journal = makeJournal(10);
  for (int number = 1; number <= 5; ++number) journal.record(makeEntry(number));

  // Deleting the file makes any save visible: if setMaxEntries wrote, the file would reappear.
  fs::remove(file);
  journal.setMaxEntries(20);
  EXPECT_FALSE(fs::exists(file)) << "a larger capacity writes nothing";
  journal.setMaxEntries(5);
  EXPECT_FALSE(fs::exists(file)) << "a capacity equal to the count writes nothing";

  // Shrinking from 5 entries to 2 drops the three oldest and saves, leaving [5, 4] on disk.
  journal.setMaxEntries(2);
  EXPECT_EQ(idsOf(journal.recent()), ids({5, 4}));
  EXPECT_EQ(idsInFile(file), ids({5, 4}));
}

TEST_F(AnomalyJournalTest, RecentTakesFromTheFront) {
  auto journal = makeJournal(4);
  for (int number = 1; number <= 3; ++number) journal.record(makeEntry(number));
  struct Row {
    std::optional<std::int64_t> limit;
    std::vector<UUID> expected;
  };
  // Nullopt returns every entry, a limit above the count returns all three, and zero or a negative
  // limit returns none.
  const Row rows[] = {
      {std::nullopt, ids({3, 2, 1})}, {0, {}}, {1, ids({3})}, {3, ids({3, 2, 1})}, {99, ids({3, 2, 1})},
      {-1, {}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(idsOf(journal.recent(row.limit)), row.expected) << row.limit.value_or(-999);
  }
}

TEST_F(AnomalyJournalTest, LoadKeepsTheGoodEntriesOfAMixedFile) {
  // The fixture mixes good and bad entries; only the four listed here must survive, in file order.
  fs::copy_file(testing::fixturesDir() / "journal" / "mixed-entries.json", file);
  auto journal = makeJournal();
  journal.loadIfNeeded();

  auto safari = makeEntry(1, "Safari", "sustained_cpu", AnomalyResolution::recovered, 790000000.5, 790000600,
                          "com.apple.Safari");
  safari.summary = "Busy tab";
  safari.action = "Close the tab";
  safari.safetyTier = 1;
  safari.judgedByModel = true;
  auto mds = makeEntry(2, "mds_stores", "disk.thrash", AnomalyResolution::dismissed, 790000000, 790000300);
  mds.summary = "Indexing";
  mds.action = "Wait";
  mds.safetyTier = 0;
  // Resolved before detected and a negative safety tier are still kept, and so are unknown kinds.
  auto node = makeEntry(3, "node", "future_kind_x", AnomalyResolution::snoozed, 789999000, 789998000);
  node.summary = "New kind";
  node.action = "";
  node.safetyTier = -1;
  auto windowServer =
      makeEntry(0, "WindowServer", "gpu.saturation", AnomalyResolution::actioned, 790001000, 790001000, "");
  windowServer.id = *UUID::parse("00000000-0000-4000-8000-00000000000A");
  windowServer.summary = "";
  windowServer.action = "";
  windowServer.safetyTier = 3;

  auto snapshot = journal.snapshot();
  // The schema version is taken from the file rather than reset to the current one.
  EXPECT_EQ(snapshot.schemaVersion, 3);
  EXPECT_EQ(snapshot.entries, (std::vector<JournalEntry>{safari, mds, node, windowServer}));
  EXPECT_TRUE(unreadableCopies(dir.path()).empty()) << "a readable file is not copied aside";
}

TEST_F(AnomalyJournalTest, LoadToleratesABadSchemaVersionOrEntriesList) {
  struct Row {
    const char* text;
    std::int64_t schemaVersion;
    std::size_t entries;
  };
  const std::string entry = json::dump(makeEntry(1).toJson());
  // Schema versions that are not an integer within int64 fall back to 1, such as a string, null,
  // 1.5 or 2^63; 7.0 counts as 7. Entries that are not an array yield no entries.
  const Row rows[] = {
      {R"({"entries":[ENTRY]})", 1, 1},
      {R"({"schemaVersion":"7","entries":[ENTRY]})", 1, 1},
      {R"({"schemaVersion":null,"entries":[ENTRY]})", 1, 1},
      {R"({"schemaVersion":1.5,"entries":[ENTRY]})", 1, 1},
      {R"({"schemaVersion":9223372036854775808,"entries":[ENTRY]})", 1, 1},
      {R"({"schemaVersion":7,"entries":[ENTRY]})", 7, 1},
      {R"({"schemaVersion":7.0,"entries":[ENTRY]})", 7, 1},
      {R"({"schemaVersion":-2})", -2, 0},
      {R"({"schemaVersion":7,"entries":{"0":ENTRY}})", 7, 0},
      {R"({"schemaVersion":7,"entries":null})", 7, 0},
      {R"({})", 1, 0},
  };
  for (const auto& row : rows) {
    std::string text = row.text;
    // Only the first ENTRY marker is replaced, which is enough since each row has at most one.
    if (auto at = text.find("ENTRY"); at != std::string::npos) text.replace(at, 5, entry);
    SCOPED_TRACE(text);
    writeText(file, text);
    auto journal = makeJournal();
    journal.loadIfNeeded();
    EXPECT_EQ(journal.snapshot().schemaVersion, row.schemaVersion);
    EXPECT_EQ(journal.snapshot().entries.size(), row.entries);

    // The version read is the version written back.
    journal.clear();
    EXPECT_EQ(json::parse(readText(file)).at("schemaVersion"), row.schemaVersion);
    EXPECT_TRUE(json::parse(readText(file)).at("entries").empty());
  }
}

TEST_F(AnomalyJournalTest, LoadHappensOnceEvenWhenTheFileAppearsLater) {
  auto journal = makeJournal();
  // Loading with no file yields an empty default Snapshot and must still count as the load.
  journal.loadIfNeeded();
  EXPECT_EQ(journal.snapshot(), AnomalyJournal::Snapshot{});

  auto writer = AnomalyJournal(file, 10, clock);
  writer.record(makeEntry(1));
  // The file now exists, but the second loadIfNeeded does nothing, so memory stays empty.
  journal.loadIfNeeded();
  EXPECT_TRUE(journal.recent().empty());
  EXPECT_TRUE(unreadableCopies(dir.path()).empty()) << "a missing file is not a damaged one";
}

TEST_F(AnomalyJournalTest, RecordingBeforeLoadingReplacesTheFileAndLoadingReplacesMemory) {
  auto earlier = makeJournal();
  earlier.record(makeEntry(1));
  earlier.record(makeEntry(2));

  // The host forgot to load: the first record writes memory alone over the file.
  auto careless = makeJournal();
  // A journal that was never loaded saves only its own entry, overwriting entries 1 and 2 on disk.
  careless.record(makeEntry(3));
  EXPECT_EQ(idsInFile(file), ids({3}));
  // Loading after a record still reads the file, which here is just this journal's own save.
  careless.loadIfNeeded();
  EXPECT_EQ(idsOf(careless.recent()), ids({3}));

  // A load replaces what memory held with the file's content.
  auto late = makeJournal();
  late.record(makeEntry(5));
  // The file is overwritten behind the journal's back; the later load discards entry 5 from memory
  // in favour of entry 4.
  writeText(file, R"({"entries":[)" + json::dump(makeEntry(4).toJson()) + "]}");
  late.loadIfNeeded();
  EXPECT_EQ(idsOf(late.recent()), ids({4}));
}

TEST_F(AnomalyJournalTest, LoadKeepsOnlyTheNewestMaxEntriesUntilTheNextSave) {
  OrderedJson document;
  document["schemaVersion"] = 1;
  auto& entries = document["entries"] = OrderedJson::array();
  // The file holds 1200 entries, with entry 1 first and so treated as the newest.
  for (int number = 1; number <= 1200; ++number) entries.push_back(makeEntry(number).toJson());
  writeText(file, json::dump(document));

  auto journal = makeJournal(1000);
  journal.loadIfNeeded();
  auto held = journal.recent();
  // Only the first 1000 entries in file order are kept, entries 1 to 1000.
  ASSERT_EQ(held.size(), 1000u);
  EXPECT_EQ(held.front().id, entryId(1));
  EXPECT_EQ(held.back().id, entryId(1000));
  EXPECT_EQ(idsInFile(file).size(), 1200u) << "loading saves nothing";

  // The next save writes memory: 1201 at the front, and entry 1000 dropped to stay at capacity,
  // leaving 999 last.
  journal.record(makeEntry(1201));
  auto saved = idsInFile(file);
  ASSERT_EQ(saved.size(), 1000u);
  EXPECT_EQ(saved.front(), entryId(1201));
  EXPECT_EQ(saved.back(), entryId(999));
}

TEST_F(AnomalyJournalTest, AFileOverTheSizeCapIsNotReadAndIsKeptAsideBeforeTheNextSave) {
  {
    std::ofstream create(file);
  }
  // One byte over maxFileBytes is enough to refuse reading the file.
  fs::resize_file(file, AnomalyJournal::maxFileBytes + 1);  // sparse, so cheap
  auto journal = makeJournal();
  journal.loadIfNeeded();
  EXPECT_EQ(journal.snapshot(), AnomalyJournal::Snapshot{});

  auto copies = unreadableCopies(dir.path());
  ASSERT_EQ(copies.size(), 1u);
  // The copy name is the journal name plus ".unreadable-" and the clock's Unix seconds, and the
  // copy keeps the full size.
  EXPECT_EQ(copies.front().filename(), "journal.json.unreadable-1797422400");
  EXPECT_EQ(fs::file_size(copies.front()), AnomalyJournal::maxFileBytes + 1);

  journal.record(makeEntry(1));
  EXPECT_EQ(idsInFile(file), ids({1}));
}

TEST_F(AnomalyJournalTest, AFileOfExactlyTheSizeCapIsRead) {
  std::string text = R"({"schemaVersion":5,"entries":[)" + json::dump(makeEntry(1).toJson()) + "]}";
  // Pads with spaces to exactly maxFileBytes; trailing whitespace is still valid JSON, so the
  // limit is inclusive.
  text.resize(AnomalyJournal::maxFileBytes, ' ');
  writeText(file, text);
  text = {};
  ASSERT_EQ(fs::file_size(file), AnomalyJournal::maxFileBytes);

  auto journal = makeJournal();
  journal.loadIfNeeded();
  EXPECT_EQ(journal.snapshot().schemaVersion, 5);
  EXPECT_EQ(idsOf(journal.recent()), ids({1}));
}

TEST_F(AnomalyJournalTest, AnUndecodableFileIsKeptAsideAndThenReplaced) {
  // Covers non-JSON, a top level that is not an object, truncated JSON, invalid UTF-8, a number
  // that overflows a double, and an empty file.
  const std::string damaged[] = {
      "not json", "[1,2]", "\"entries\"", R"({"schemaVersion":1,"entries":[)", std::string("{\"a\":\"\xff\"}"),
      R"({"entries":[{"detectedAt":1e400}]})", "",
  };
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    // Earlier iterations leave copies behind; removing them keeps the count at exactly one per
    // case.
    for (const auto& copy : unreadableCopies(dir.path())) fs::remove(copy);
    writeText(file, text);
    auto journal = makeJournal();
    journal.loadIfNeeded();
    EXPECT_EQ(journal.snapshot(), AnomalyJournal::Snapshot{});

    auto copies = unreadableCopies(dir.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readText(copies.front()), text);

    journal.record(makeEntry(1));
    EXPECT_EQ(idsInFile(file), ids({1}));
    // The save replaces the journal file only, and the copy set aside keeps the damaged bytes.
    EXPECT_EQ(readText(copies.front()), text);
  }
}

// A FIFO cannot be read, and no copy of it can be made (as with another user's private file): no save replaces it,
// nor changes its permissions.
TEST_F(AnomalyJournalTest, AFileThatCannotBeKeptAsideIsNeverReplaced) {
  // The FIFO stands in for any file that cannot be read or copied.
  ASSERT_EQ(::mkfifo(file.c_str(), 0640), 0);
  auto journal = makeJournal();
  journal.loadIfNeeded();
  journal.record(makeEntry(1));
  journal.record(makeEntry(2));
  journal.setMaxEntries(1);
  journal.clear();
  journal.setMaxEntries(2);
  journal.record(makeEntry(2));
  struct stat info {};
  // lstat looks at the path itself, so the check confirms the FIFO was not replaced by a regular
  // file and kept mode 0640.
  ASSERT_EQ(::lstat(file.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_TRUE(unreadableCopies(dir.path()).empty());

  // Once it is gone there is nothing to lose, and the next save writes what memory holds.
  fs::remove(file);
  journal.record(makeEntry(3));
  EXPECT_EQ(idsInFile(file), ids({3, 2}));
}

TEST_F(AnomalyJournalTest, RecordRefusesEntriesWithTimesThatCannotBeWritten) {
  auto journal = makeJournal();
  journal.record(makeEntry(1));
  const std::string before = readText(file);
  // NaN and both infinities cannot be written as JSON numbers, so each is tried in detectedAt and
  // in resolvedAt.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    auto detected = makeEntry(2);
    detected.detectedAt = Date{bad};
    journal.record(detected);
    auto resolved = makeEntry(3);
    resolved.resolvedAt = Date{bad};
    journal.record(resolved);
  }
  // Every bad entry is refused before touching memory, and the file bytes stay unchanged.
  EXPECT_EQ(idsOf(journal.recent()), ids({1}));
  EXPECT_EQ(readText(file), before);

  // Later records still save.
  journal.record(makeEntry(4));
  EXPECT_EQ(idsInFile(file), ids({4, 1}));
}

TEST_F(AnomalyJournalTest, RecordRepairsTextThatIsNotUtf8SoTheFileCanBeWritten) {
  auto journal = makeJournal();
  // The byte \xc3 needs a continuation byte but is followed by "(", so only \xc3 becomes U+FFFD
  // and "(" is kept.
  auto entry = makeEntry(1, "bad\xc3(name");
  entry.summary = "\xff";
  journal.record(entry);
  auto saved = JournalEntry::fromJson(json::parse(readText(file)).at("entries").at(0));
  EXPECT_EQ(saved.processName, "bad\uFFFD(name");
  EXPECT_EQ(saved.summary, "\uFFFD");
  // Memory holds the repaired text too, so it matches what a reload would give.
  EXPECT_EQ(journal.recent(), std::vector<JournalEntry>{saved});
}

TEST_F(AnomalyJournalTest, ClearKeepsTheSchemaVersionAndSaves) {
  // The version 7 must survive clear instead of being reset to 1.
  writeText(file, R"({"schemaVersion":7,"entries":[)" + json::dump(makeEntry(1).toJson()) + "]}");
  auto journal = makeJournal();
  journal.loadIfNeeded();
  journal.clear();
  EXPECT_TRUE(journal.recent().empty());
  EXPECT_EQ(readText(file), R"({"schemaVersion":7,"entries":[]})");
}

TEST_F(AnomalyJournalTest, AFailedSaveLeavesMemoryAndReportsNothing) {
  // A plain file sits where the journal's folder should be, so creating the folder and saving both
  // fail.
  writeText(dir / "blocker", "a file where a folder should be");
  auto journal = AnomalyJournal(dir / "blocker" / "journal.json", 10, clock);
  EXPECT_NO_THROW(journal.record(makeEntry(1)));
  EXPECT_NO_THROW(journal.save());
  // A failed save neither throws nor rolls back the entry just recorded.
  EXPECT_EQ(idsOf(journal.recent()), ids({1}));
}

}  // namespace
}  // namespace quelvaris
