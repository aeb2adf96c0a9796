/*
 * Tests the file layer. writeFileAtomically creates missing parent folders with mode 0700 and puts
 * the whole new content in place with a rename, so a killed save leaves neither a partial target
 * nor a temp file. readFile and readFileWithoutLinks read a whole file under an inclusive size cap
 * and report failures as FileReadError kinds. keepUnreadableCopy, keepUnreadableBeforeReplacing
 * and UnreadableStoreFile keep a store that could not be read as a ".unreadable-<seconds>" copy
 * before it is replaced. Tests that might block or be killed run in forked children.
 */
#include "Foundation/FileIO.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "Platform/Linux/ProcText.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

// Only the permission bits are returned, so 0600 compares directly. A failed stat is recorded as a
// failure, and the zeroed struct then yields mode 0.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(FileIOTest, AtomicWriteCreatesParentsWithTheModeAndReplacesWhole) {
  testing::TempDir dir;
  const auto path = dir / "a/b/store.json";
  writeFileAtomically(path, "first", 0600);
  EXPECT_EQ(readFile(path, 100), "first");
  EXPECT_EQ(modeOf(path), 0600u);
  // Folders created on the way get 0700 whatever mode the file was given.
  EXPECT_EQ(modeOf(dir / "a"), 0700u);
  writeFileAtomically(path, "second, longer", 0600);
  EXPECT_EQ(readFile(path, 100), "second, longer");
  // Only the file itself is left: no temp files beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "a/b"), {}), 1);

  const auto shared = dir / "c/shared.json";
  // An empty file with mode 0644. Reading it with a cap of 0 succeeds, because the cap bounds the
  // size rather than excluding it.
  writeFileAtomically(shared, "", 0644);
  EXPECT_EQ(modeOf(shared), 0644u);
  EXPECT_EQ(readFile(shared, 0), "");
}

// The size of the file that process `pid` has open in `folder` (an unnamed file shows there as
// "<folder>/#<inode> (deleted)", a named one under its name), or nullopt while it has none.
std::optional<off_t> sizeOfFileOpenIn(pid_t pid, const std::filesystem::path& folder) {
  // Errors opening or walking the fd folder end the loop quietly, which gives nullopt until the
  // child has a file open.
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    // The trailing "/" keeps a sibling such as "<folder>2" from matching the prefix.
    if (error || !target.string().starts_with(folder.string() + "/")) continue;
    struct stat info {};
    // stat on the fd link follows it to the open file, so the size is found even when that file
    // has no name.
    if (::stat(entry.path().c_str(), &info) == 0) return info.st_size;
  }
  return std::nullopt;
}

TEST(FileIOTest, ASaveKilledMidWriteLeavesNothingForTheNextSaveToFind) {
  testing::TempDir dir;
  const auto path = dir / "store.json";
  // 128 MiB, large enough that the write lasts long enough to be caught part-way.
  constexpr std::size_t kBytes = std::size_t{128} << 20;
  // An anonymous private mapping, filled before the fork, so the child writes bytes it inherited
  // without copying them.
  void* buffer = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(buffer, MAP_FAILED);
  std::memset(buffer, 'x', kBytes);
  const std::string_view bytes(static_cast<const char*>(buffer), kBytes);
  auto child = testing::ChildProcess::fork([&](testing::ChildChannel&) {
    writeFileAtomically(path, bytes, 0600);
    return 0;
  });
  // Kill the child once its file holds some of the bytes but not all: it is inside the write.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Busy polling. The loop stops only at a size strictly between 0 and the full length, which
  // proves the child is inside the write.
  for (;;) {
    const auto size = sizeOfFileOpenIn(child.pid(), dir.path());
    if (size && *size > 0 && static_cast<std::size_t>(*size) < kBytes) break;
    // If the target already exists, the save finished first and the test cannot prove anything, so
    // it stops with this message.
    ASSERT_FALSE(std::filesystem::exists(path)) << "the save finished before the child could be stopped";
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp);
  }
  child.kill();
  ::munmap(buffer, kBytes);
  // The killed save never produced the target.
  EXPECT_FALSE(std::filesystem::exists(path));

  // Whether the killed save's temp file was named or unnamed, none is left once the next save has
  // run.
  writeFileAtomically(path, "next", 0600);
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.insert(entry.path().filename());
  EXPECT_EQ(left, std::set<std::string>{"store.json"});
  EXPECT_EQ(readFile(path, 100), "next");
}

// "file" is a regular file, so it cannot serve as the folder of child.json.
TEST(FileIOTest, AtomicWriteIntoAMissingFolderItCannotCreateThrows) {
  testing::TempDir dir;
  writeFileAtomically(dir / "file", "x");
  EXPECT_THROW(writeFileAtomically(dir / "file/child.json", "y"), std::system_error);
}

// Whichever step fails, the message names the file asked for, not the folder or temp file the step was at.
TEST(FileIOTest, AFailedAtomicWriteNamesTheFile) {
  testing::TempDir dir;
  writeFileAtomically(dir / "file", "x");
  std::filesystem::create_directory(dir / "folder");
  // One case for each step that can fail: creating the temp file, creating a folder, and the final
  // rename, which fails because the target is a folder.
  const struct {
    const char* step;
    std::filesystem::path path;
  } cases[] = {
      {"making the temp file in a folder that is a file", dir / "file/store.json"},
      {"making a missing folder", dir / "file/sub/store.json"},
      {"renaming over a folder", dir / "folder"},
  };
  for (const auto& c : cases) {
    try {
      writeFileAtomically(c.path, "y");
      ADD_FAILURE() << c.step << ": no failure";
    } catch (const std::system_error& error) {
      // The message format is exactly "cannot write <path asked for>: <system message for the
      // error code>".
      EXPECT_EQ(std::string(error.what()), "cannot write " + c.path.string() + ": " + error.code().message()) << c.step;
    }
  }
  // The two entries are "file" and "folder", so no failed step left anything behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "no temp file is left";
}

// The two whole-file readers, which differ only in how they reach the file.
using FileReader = std::string (*)(const std::filesystem::path&, std::size_t);
// Both readers are put through the same failure checks in the test below.
const std::pair<const char*, FileReader> kFileReaders[] = {
    {"readFile", &readFile},
    {"readFileWithoutLinks", &readFileWithoutLinks},
};

// Why `read` refused `path`; nullopt when it read it.
std::optional<FileReadFailure> readFailure(FileReader read, const std::filesystem::path& path, std::size_t cap) {
  // Only FileReadError is caught, so any other exception escapes and fails the test.
  try {
    read(path, cap);
  } catch (const FileReadError& error) {
    return error.kind;
  }
  return std::nullopt;
}

TEST(FileIOTest, ReadFileReportsWhyItFailed) {
  testing::TempDir dir;
  writeFileAtomically(dir / "big", std::string(11, 'x'));
  for (const auto& [name, read] : kFileReaders) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readFailure(read, dir / "missing", 10), FileReadFailure::notFound);
    // 11 bytes over a cap of 10 is tooLarge, while the same file under a cap of 11 reads in full:
    // the cap is inclusive.
    EXPECT_EQ(readFailure(read, dir / "big", 10), FileReadFailure::tooLarge);
    EXPECT_EQ(read(dir / "big", 11), std::string(11, 'x'));
    // A directory exists but is not a file, so it is unreadable rather than notFound.
    EXPECT_EQ(readFailure(read, dir.path(), 10), FileReadFailure::unreadable);
  }
}

TEST(FileIOTest, ReadFileWithoutLinksRefusesALinkAnywhereOnThePath) {
  testing::TempDir temp;
  // The temporary folder's own path is resolved first. Otherwise a link in it would make even the
  // accepted cases refused.
  const auto dir = std::filesystem::canonical(temp.path());
  writeFileAtomically(dir / "real/folder/file", "text");
  std::filesystem::create_symlink(dir / "real/folder/file", dir / "real/folder/link");
  std::filesystem::create_symlink(dir / "real", dir / "linked");
  // /proc/self is itself a link, so both cases that go through it must be refused.
  std::filesystem::create_symlink("/proc/self", dir / "self");
  const auto cwd = std::filesystem::current_path();
  // Relative paths resolve from real, so "folder/file" names the same file. The working directory
  // is restored at the end of the test.
  std::filesystem::current_path(dir / "real");

  struct Case {
    std::filesystem::path path;
    std::optional<std::string> text;  // nullopt: refused as unreadable
  };
  const Case cases[] = {
      {dir / "real/folder/file", "text"},
      {dir / "real/folder/../folder/file", "text"},
      {"folder/file", "text"},
      {dir / "real/folder/link", std::nullopt},
      {dir / "linked/folder/file", std::nullopt},
      {dir / "self/status", std::nullopt},
      {"/proc/self/status", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    // readFile follows links, so each path leads to a real file. A refusal by readFileWithoutLinks
    // then comes from a link, not a missing file.
    EXPECT_FALSE(readFile(c.path, 1 << 20).empty()) << "a path that leads to no file shows nothing";
    if (c.text) {
      EXPECT_EQ(readFileWithoutLinks(c.path, 1 << 20), *c.text);
    } else {
      EXPECT_EQ(readFailure(&readFileWithoutLinks, c.path, 1 << 20), FileReadFailure::unreadable);
    }
  }
  std::filesystem::current_path(cwd);
}

TEST(FileIOTest, KeepsACopyOfAnUnreadableFile) {
  testing::TempDir dir;
  writeFileAtomically(dir / "store.json", "{garbage");
  // The .75 fraction is dropped, so the copy is named with 1700000000.
  const Date now = Date::fromUnixSeconds(1700000000.75);
  ASSERT_TRUE(keepUnreadableCopy(dir / "store.json", now));
  EXPECT_EQ(readFile(dir / "store.json.unreadable-1700000000", 100), "{garbage");
  // A missing file has nothing to keep, which gives false.
  EXPECT_FALSE(keepUnreadableCopy(dir / "missing.json", now));
}

TEST(FileIOTest, CopiesKeptInOneSecondEachHaveANameOfTheirOwn) {
  testing::TempDir dir;
  const auto store = dir / "store.json";
  const Date now = Date::fromUnixSeconds(1700000000.25);
  const auto kept = [&](const std::string& suffix) {
    return readFile(dir / ("store.json.unreadable-1700000000" + suffix), 100);
  };
  writeFileAtomically(store, "first");
  ASSERT_TRUE(keepUnreadableCopy(store, now));
  // The same file, kept again, is kept already.
  ASSERT_TRUE(keepUnreadableCopy(store, now));
  writeFileAtomically(store, "second");
  // New content needs a new name, so it takes the "-2" suffix.
  ASSERT_TRUE(keepUnreadableCopy(store, now));
  // A name that something else holds is passed over, never replaced nor written through.
  writeFileAtomically(dir / "bystander", "bystander");
  // "-3" is held by a link to another file, so the third copy must skip it and take "-4".
  std::filesystem::create_symlink(dir / "bystander", dir / "store.json.unreadable-1700000000-3");
  writeFileAtomically(store, "third");
  ASSERT_TRUE(keepUnreadableCopy(store, now));
  EXPECT_EQ(kept(""), "first");
  EXPECT_EQ(kept("-2"), "second");
  EXPECT_EQ(kept("-4"), "third");
  // The bystander is unchanged, so nothing was written through the link.
  EXPECT_EQ(readFile(dir / "bystander", 100), "bystander");
  // Four names: the three copies plus the link that holds "-3".
  EXPECT_EQ(testing::unreadableCopies(dir.path()).size(), 4u);
}

// A FIFO stands for every file no copy can be made of (another user's private file, a full file system): it is no
// regular file, so it is neither read nor linked nor copied.
TEST(FileIOTest, AFileThatCannotBeKeptAsideMayNotBeReplaced) {
  const Date now = Date::fromUnixSeconds(1700000000);
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    bool refused;
    std::size_t copies;
  } cases[] = {
      {"nothing there", [](const std::filesystem::path&) {}, false, 0},
      {"a regular file", [](const std::filesystem::path& path) { writeFileAtomically(path, "{garbage"); }, false, 1},
      {"a FIFO", [](const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, true, 0},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const auto store = dir / "store.json";
    c.make(store);
    std::string refusal;
    try {
      // Nothing there gives no refusal and no copy. A regular file gives one copy. A FIFO cannot
      // be copied, so replacing it is refused with a runtime_error.
      keepUnreadableBeforeReplacing(store, now);
    } catch (const std::runtime_error& error) {
      refusal = error.what();
    }
    EXPECT_EQ(!refusal.empty(), c.refused) << c.name;
    if (c.refused) {
      // The refusal message must contain the store's path.
      EXPECT_NE(refusal.find(store.string()), std::string::npos) << c.name << ": " << refusal;
    }
    EXPECT_EQ(testing::unreadableCopies(dir.path()).size(), c.copies) << c.name;
  }
}

TEST(FileIOTest, AStoreFileNotKeptYetIsTriedAgainBeforeEverySave) {
  testing::TempDir dir;
  const auto store = dir / "store.json";
  const Date now = Date::fromUnixSeconds(1700000000);
  ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0);
  UnreadableStoreFile unreadable;
  // Keeping a FIFO aside fails, and the object only notes that the file is still owed a copy.
  unreadable.keepAside(store, now);
  EXPECT_THROW(unreadable.keepBeforeReplacing(store, now), std::runtime_error);
  EXPECT_THROW(unreadable.keepBeforeReplacing(store, now), std::runtime_error) << "a refusal leaves the note";
  // The refusals left the FIFO itself untouched.
  EXPECT_TRUE(std::filesystem::is_fifo(store));

  // Once a copy can be made, the next save makes it, and no later save makes another.
  std::filesystem::remove(store);
  writeFileAtomically(store, "readable at last");
  // The file is now readable, so the owed copy is made and the note cleared. The save after that
  // therefore makes no second copy.
  EXPECT_NO_THROW(unreadable.keepBeforeReplacing(store, now));
  writeFileAtomically(store, "written by that save");
  EXPECT_NO_THROW(unreadable.keepBeforeReplacing(store, now));
  const auto copies = testing::unreadableCopies(dir.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(readFile(copies[0], 100), "readable at last");

  // A noted file that has gone leaves nothing to lose.
  UnreadableStoreFile gone;
  // note() marks a copy as owed without keeping anything. With the file gone there is nothing to
  // copy, so the save goes ahead and the count stays at 1.
  gone.note();
  std::filesystem::remove(store);
  EXPECT_NO_THROW(gone.keepBeforeReplacing(store, now));
  EXPECT_EQ(testing::unreadableCopies(dir.path()).size(), 1u);
}

TEST(FileIOTest, ReadersRefuseAFifoWithoutWaitingForAWriter) {
  testing::TempDir dir;
  const auto fifo = dir / "store.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<const char*, std::function<bool()>> readers[] = {
      {"readFile", [&] { return readFailure(&readFile, fifo, 100) == FileReadFailure::unreadable; }},
      {"readFileWithoutLinks",
       [&] { return readFailure(&readFileWithoutLinks, fifo, 100) == FileReadFailure::unreadable; }},
      {"keepUnreadableCopy", [&] { return !keepUnreadableCopy(fifo, Date::fromUnixSeconds(1700000000)); }},
      {"proc_text::readFileAt",
       [&] {
         std::string buffer = "stale";
         // A failed read must also clear the buffer, so "stale" must come back empty.
         return !proc_text::readFileAt(AT_FDCWD, fifo.c_str(), buffer) && buffer.empty();
       }},
  };
  for (const auto& [name, refuses] : readers) {
    // Each reader runs in a child, so one that blocks fails the test instead of hanging it.
    auto child = testing::ChildProcess::fork([&refuses](testing::ChildChannel&) { return refuses() ? 0 : 1; });
    // waitFor gives nullopt if the child is still running after 60 seconds.
    const auto status = child.waitFor(std::chrono::seconds(60));
    ASSERT_TRUE(status) << name << " waits on the FIFO";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << name;
  }
  // keepUnreadableCopy made no copy of the FIFO.
  EXPECT_FALSE(std::filesystem::exists(dir / "store.json.unreadable-1700000000"));
}

}  // namespace
}  // namespace quelvaris
