#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Foundation/Clock.h"
#include "Platform/Linux/SocketOwnerMap.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

TEST(SocketOwnerMapTest, FindsOwnersThroughDescriptorLinks) {
  // In the fixture tree process 100 holds socket 555 among descriptors of other kinds.
  SocketOwnerMap map(testing::fixturesDir() / "drm");
  using Owners = std::unordered_map<std::uint64_t, std::int32_t>;
  EXPECT_EQ(map.resolve({555, 777, 0}), (Owners{{555, 100}}));
  EXPECT_EQ(map.resolve({555}), (Owners{{555, 100}}));
  EXPECT_EQ(map.resolve({}), Owners{});
}

TEST(SocketOwnerMapTest, NewSocketsOfOtherProcessesWaitForTheNextFullWalk) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  fs::copy(testing::fixturesDir() / "drm", dir.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  auto open = [&](std::int32_t pid, int number, std::uint64_t inode) {
    fs::create_symlink("socket:[" + std::to_string(inode) + "]",
                       dir / "proc" / std::to_string(pid) / "fd" / std::to_string(number));
  };
  ManualClock clock(Date{1'000});
  SocketOwnerMap map(dir.path(), clock);
  using Owners = std::unordered_map<std::uint64_t, std::int32_t>;
  ASSERT_EQ(map.resolve({555, 777}), (Owners{{555, 100}}));

  // Process 100 already holds a socket, so its new one is found at once; process 200 held none, so its socket
  // waits for the full walk, which runs at most once per rescan interval.
  open(100, 6, 556);
  open(200, 9, 557);
  clock.advance(1);
  EXPECT_EQ(map.resolve({555, 556, 557, 777}), (Owners{{555, 100}, {556, 100}}));
  clock.advance(SocketOwnerMap::kRescan.seconds - 2);
  EXPECT_EQ(map.resolve({555, 556, 557, 777}), (Owners{{555, 100}, {556, 100}}));
  clock.advance(1);
  EXPECT_EQ(map.resolve({555, 556, 557, 777}), (Owners{{555, 100}, {556, 100}, {557, 200}}));

  // A socket that no process held at a full walk starts no other, so the walk is still due when process 300, which
  // held no socket, opens one.
  clock.advance(SocketOwnerMap::kRescan.seconds);
  EXPECT_EQ(map.resolve({555, 777}), (Owners{{555, 100}}));
  open(300, 8, 558);
  EXPECT_EQ(map.resolve({555, 777, 558}), (Owners{{555, 100}, {558, 300}}));
}

TEST(SocketOwnerMapTest, FindsASocketOfThisProcess) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  struct stat info{};
  ASSERT_EQ(::fstat(ends[0], &info), 0);
  SocketOwnerMap map;
  auto owners = map.resolve({info.st_ino});
  ::close(ends[0]);
  ::close(ends[1]);
  ASSERT_TRUE(owners.contains(info.st_ino));
  EXPECT_EQ(owners.at(info.st_ino), ::getpid());
}

}  // namespace
}  // namespace quelvaris
