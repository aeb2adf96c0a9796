/*
 * Checks SeenNonceStore, which remembers claimed nonces as a JSON array of strings in claim order
 * in one file, keeping only the newest up to its capacity. claim returns true only when the nonce
 * was new and the updated list was saved. A list that cannot be read counts as empty, and the old
 * file is first kept aside as a copy. When the list cannot be saved, or the old file cannot be
 * kept aside, the claim fails.
 */
#include "Detection/SeenNonceStore.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "Foundation/FileIO.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

using testing::TempDir;

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Reads at most 4096 bytes, which is enough for the small lists written here.
std::string readText(const std::filesystem::path& path) { return readFile(path, 4096); }

TEST(SeenNonceStoreTest, ANonceIsAcceptedOnce) {
  TempDir dir;
  // The store's missing parent folder "deep" is created when the first claim saves the list.
  const SeenNonceStore store(dir / "deep" / "seen.json", 10);
  EXPECT_TRUE(store.claim("A"));
  EXPECT_FALSE(store.claim("A"));
  EXPECT_TRUE(store.claim("a")) << "exact text equality";
  EXPECT_EQ(readText(store.fileURL()), R"(["A","a"])");
}

TEST(SeenNonceStoreTest, AnEmptyNonceIsNeverClaimedAndTouchesNothing) {
  TempDir dir;
  const auto file = dir / "seen.json";
  writeText(file, "not json");
  // The empty nonce is refused without reading the file, so even an unreadable list stays as it
  // was.
  EXPECT_FALSE(SeenNonceStore(file, 10).claim(""));
  EXPECT_EQ(readText(file), "not json");
}

TEST(SeenNonceStoreTest, TheOldestNoncesAreForgottenBeyondCapacity) {
  struct Case {
    std::int64_t capacity;
    const char* expected;
  };
  // Capacity 2 keeps only the newest two. Zero or a negative capacity keeps none, yet each claim
  // still succeeds. Capacity 5 keeps all three.
  for (const auto& c : {Case{2, R"(["B","C"])"}, Case{0, "[]"}, Case{-3, "[]"}, Case{5, R"(["A","B","C"])"}}) {
    TempDir dir;
    const SeenNonceStore store(dir / "seen.json", c.capacity);
    for (const char* nonce : {"A", "B", "C"}) EXPECT_TRUE(store.claim(nonce));
    EXPECT_EQ(readText(store.fileURL()), c.expected) << c.capacity;
  }
  TempDir dir;
  const SeenNonceStore store(dir / "seen.json", 2);
  for (const char* nonce : {"A", "B", "C"}) store.claim(nonce);
  // With capacity 2, claiming A, B and C left ["B","C"], so A is no longer seen.
  EXPECT_TRUE(store.claim("A")) << "a forgotten nonce can be claimed again";
  EXPECT_FALSE(store.claim("C"));

  // A list longer than the capacity (written under a larger one): every nonce in it still counts as seen, and only
  // the newest are kept when a new one is added.
  writeText(store.fileURL(), R"(["P","Q","R","S"])");
  EXPECT_FALSE(store.claim("P"));
  EXPECT_EQ(readText(store.fileURL()), R"(["P","Q","R","S"])");
  EXPECT_TRUE(store.claim("T"));
  // Adding T to the four-entry list and trimming to the newest two leaves S and T.
  EXPECT_EQ(readText(store.fileURL()), R"(["S","T"])");
}

TEST(SeenNonceStoreTest, AnUnreadableListCountsAsEmptyAndIsKeptAside) {
  // Each text is unreadable in its own way: not JSON, a non-string element, an object, a string
  // with a byte that is not UTF-8, an empty file, or a truncated array.
  const char* texts[] = {"not json", R"(["A",1])", R"({"A":true})", "[\"\xFF\"]", "", R"(["A")"};
  for (const char* text : texts) {
    TempDir dir;
    const auto file = dir / "seen.json";
    writeText(file, text);
    EXPECT_TRUE(SeenNonceStore(file, 10).claim("A")) << text;
    EXPECT_EQ(readText(file), R"(["A"])") << text;
    // Exactly one kept-aside copy must exist, holding the unreadable text unchanged.
    const auto copies = testing::unreadableCopies(dir.path());
    ASSERT_EQ(copies.size(), 1u) << text;
    EXPECT_EQ(readText(copies[0]), text);
  }
  // A missing list has nothing to keep.
  TempDir dir;
  EXPECT_TRUE(SeenNonceStore(dir / "seen.json", 10).claim("A"));
  EXPECT_TRUE(testing::unreadableCopies(dir.path()).empty());
}

TEST(SeenNonceStoreTest, FailsClosedWhenTheListCannotBeSaved) {
  TempDir dir;
  // A plain file named blocker stands where a folder must be, so the list can never be saved and
  // the claim returns false.
  writeText(dir / "blocker", "");
  const SeenNonceStore store(dir / "blocker" / "seen.json", 10);
  EXPECT_FALSE(store.claim("A"));
  // A lone byte that is not valid UTF-8 cannot be written as a JSON string, so the claim fails
  // instead of succeeding unsaved.
  EXPECT_FALSE(SeenNonceStore(dir / "seen.json", 10).claim("\xC3")) << "a nonce JSON cannot hold is not remembered";
}

// A FIFO cannot be read, and no copy of it can be made (as with another user's private file): no claim replaces it,
// so none succeeds.
TEST(SeenNonceStoreTest, AListThatCannotBeKeptAsideIsNeverReplaced) {
  TempDir dir;
  const auto file = dir / "seen.json";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  const SeenNonceStore store(file, 10);
  EXPECT_FALSE(store.claim("A"));
  EXPECT_TRUE(std::filesystem::is_fifo(file));
  EXPECT_TRUE(testing::unreadableCopies(dir.path()).empty());

  // With the FIFO removed, the list is simply missing and the claim goes ahead.
  std::filesystem::remove(file);
  EXPECT_TRUE(store.claim("A")) << "once it is gone there is nothing to lose";
}

}  // namespace
}  // namespace quelvaris
