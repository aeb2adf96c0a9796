#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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
