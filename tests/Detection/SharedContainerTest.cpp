/*
 * Checks two environment-driven pieces. SharedContainer locates and creates the shared data
 * folder. DistributedNotification sends a notification name as a datagram to each Unix socket in a
 * folder. ScopedEnvironment sets or unsets variables for each case. Listener binds real datagram
 * sockets, so the tests can count which ones post actually reaches.
 */
#include "Detection/SharedContainer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "Detection/DistributedNotification.h"
#include "Detection/SensorStatus.h"
#include "Support/ScopedEnvironment.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

using testing::TempDir;
using Environment = testing::ScopedEnvironment;

TEST(SharedContainerTest, ResolvesFromTheEnvironment) {
  struct Case {
    const char* explicitDir;
    const char* dataHome;
    const char* home;
    std::optional<std::filesystem::path> expected;
  };
  // An absolute explicit directory is used as it is. Otherwise XDG_DATA_HOME is joined with the
  // group ID, and then HOME/.local/share. Empty or relative values are skipped, and no absolute
  // base at all gives nullopt.
  const Case cases[] = {
      {"/explicit/box", "/data", "/home/u", "/explicit/box"},
      {nullptr, "/data", "/home/u", "/data/K2XW9PLM4T.app.quelvaris.sensor"},
      {"", "", "/home/u", "/home/u/.local/share/K2XW9PLM4T.app.quelvaris.sensor"},
      {"relative", "relative", "/home/u", "/home/u/.local/share/K2XW9PLM4T.app.quelvaris.sensor"},
      {nullptr, nullptr, nullptr, std::nullopt},
      {nullptr, nullptr, "relative/home", std::nullopt},
  };
  for (const auto& c : cases) {
    Environment environment;
    // Setting a variable to nullptr unsets it for the rest of the case.
    environment.set("QUELVARIS_APP_GROUP_DIR", c.explicitDir);
    environment.set("XDG_DATA_HOME", c.dataHome);
    environment.set("HOME", c.home);
    EXPECT_EQ(SharedContainer::location(), c.expected) << (c.explicitDir ? c.explicitDir : "-");
  }
}

TEST(SharedContainerTest, UrlCreatesAPrivateFolder) {
  TempDir dir;
  Environment environment;
  environment.set("QUELVARIS_APP_GROUP_DIR", nullptr);
  environment.set("XDG_DATA_HOME", (dir / "data").c_str());
  // url resolves like location and also creates the folder, with mode 0700.
  const auto container = SharedContainer::url();
  ASSERT_EQ(container, dir / "data" / std::string(SensorStatus::appGroupID));
  struct stat info {};
  ASSERT_EQ(::stat(container->c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  std::ofstream(dir / "file") << "";
  environment.set("QUELVARIS_APP_GROUP_DIR", (dir / "file" / "box").c_str());
  // A folder cannot be created beneath a regular file, so url reports nullopt.
  EXPECT_EQ(SharedContainer::url(), std::nullopt);
}

// A datagram socket bound in `folder`, standing in for the host's listener.
class Listener {
 public:
  explicit Listener(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most sizeof − 1 bytes keeps the final zero from the value-initialized address.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  }
  ~Listener() { ::close(fd_); }
  std::optional<std::string> receive() {
    char buffer[256];
    // MSG_DONTWAIT makes receive return nullopt at once when nothing has arrived, instead of
    // blocking the test.
    const ssize_t size = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (size < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(size));
  }

 private:
  int fd_;
};

TEST(DistributedNotificationTest, ReachesEveryListenerAndSkipsWhatIsNotOne) {
  TempDir dir;
  const auto folder = dir / "n";
  std::filesystem::create_directory(folder);
  Listener first(folder / "host-1");
  Listener second(folder / "host-2");
  {
    Listener gone(folder / "stale");  // closed: its socket file stays and refuses datagrams
  }
  std::ofstream(folder / "plain-file") << "x";
  Listener outside(dir / "outside");
  std::filesystem::create_symlink(dir / "outside", folder / "link");

  // post returns how many sockets accepted the datagram. Only the two live listeners count, while
  // the stale socket, the plain file and the symlink are skipped.
  EXPECT_EQ(DistributedNotification::post(SensorStatus::commandNotification, folder), 2);
  EXPECT_EQ(first.receive(), "app.quelvaris.sensor.command");
  EXPECT_EQ(second.receive(), "app.quelvaris.sensor.command");
  EXPECT_EQ(outside.receive(), std::nullopt) << "a symlink does not redirect the notification";
  // A missing folder reaches nobody and yields 0.
  EXPECT_EQ(DistributedNotification::post("x", dir / "missing"), 0);
}

TEST(DistributedNotificationTest, FolderFollowsTheRuntimeDirectory) {
  Environment environment;
  environment.set("XDG_RUNTIME_DIR", "/run/user/1000");
  // The folder is a fixed name under XDG_RUNTIME_DIR, and without that variable there is none.
  EXPECT_EQ(DistributedNotification::folder(), std::filesystem::path("/run/user/1000/app.quelvaris.notify"));
  environment.set("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(DistributedNotification::folder(), std::nullopt);
  // With no folder, post sends nothing and reports 0.
  EXPECT_EQ(DistributedNotification::post("x"), 0);
}

}  // namespace
}  // namespace quelvaris
