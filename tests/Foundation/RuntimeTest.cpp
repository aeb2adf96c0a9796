#include <grp.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <thread>

#include "Foundation/Clock.h"
#include "Foundation/ResourceBundle.h"
#include "Foundation/Sleeper.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

TEST(SleeperTest, SystemSleeperWakesOnStopRequest) {
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request_stop();
  });
  EXPECT_FALSE(SystemSleeper::shared().sleep(60, stop.get_token()));
  stopper.join();
  EXPECT_FALSE(SystemSleeper::shared().sleep(1, stop.get_token()));
  EXPECT_TRUE(SystemSleeper::shared().sleep(0.001));
  EXPECT_TRUE(SystemSleeper::shared().sleep(-1));
  EXPECT_TRUE(SystemSleeper::shared().sleep(std::nan("")));
}

TEST(SleeperTest, WaitsBeyondTheClocksRangeEndOnlyOnAStopRequest) {
  for (double seconds : {9.3e9, 1e10, 1e300, std::numeric_limits<double>::infinity()}) {
    std::stop_source stop;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      stop.request_stop();
    });
    EXPECT_FALSE(SystemSleeper::shared().sleep(seconds, stop.get_token())) << seconds;
    stopper.join();
  }
}

TEST(SleeperTest, ManualSleeperRecordsAndAdvancesItsClock) {
  ManualClock clock(Date{100});
  ManualSleeper sleeper(&clock);
  EXPECT_TRUE(sleeper.sleep(2));
  EXPECT_TRUE(sleeper.sleep(3.5));
  EXPECT_EQ(clock.now(), Date{105.5});
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(sleeper.sleep(1, stop.get_token()));
  EXPECT_EQ(sleeper.requests(), (std::vector<double>{2, 3.5, 1}));
}

TEST(ResourceBundleTest, FirstCandidateHoldingTheBundleWins) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "second" / ResourceBundle::kBundleName);
  std::filesystem::create_directories(dir / "third" / ResourceBundle::kBundleName);
  const auto bundle = ResourceBundle::find({dir / "first", {}, dir / "second", dir / "third"});
  EXPECT_EQ(bundle.path(), dir / "second" / ResourceBundle::kBundleName);
  EXPECT_EQ(bundle.url("knowledge-map.json"), bundle.path() / "knowledge-map.json");
}

TEST(ResourceBundleTest, NoBundleAnywhereNamesEveryFolderItLookedIn) {
  testing::TempDir dir;
  try {
    ResourceBundle::find({dir / "a", {}, dir.path()});
    FAIL() << "found a bundle";
  } catch (const ResourceBundle::NotFound& error) {
    EXPECT_EQ(std::string(error.what()), "unable to find bundle named QuelvarisCore_QuelvarisCore (looked in " +
                                             (dir / "a").string() + ", " + dir.path().string() + ")");
  }
}

TEST(ResourceBundleTest, CandidatesFollowTheInstallsLayout) {
  const auto installed = ResourceBundle::installedFolder();
  EXPECT_TRUE(installed.is_absolute()) << installed;
  const struct {
    const char* program;
    std::vector<std::filesystem::path> candidates;
  } cases[] = {
      {"/opt/q/libexec/quelvaris/Quelvaris", {"/opt/q/libexec/quelvaris", "/opt/q/share/quelvaris", installed}},
      {"/opt/q/bin/MyHost", {"/opt/q/bin", "/opt/q/share/quelvaris", installed}},
      {"/opt/q/libexec/Other", {"/opt/q/libexec", installed}},
      {"/home/u/host/MyHost", {"/home/u/host", installed}},
      {"", {installed}},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(ResourceBundle::candidatesFor(item.program), item.candidates) << item.program;
  }
}

TEST(ResourceBundleTest, ModuleFindsTheBundleBesideTheProgramOnceForAllCallers) {
  std::vector<const ResourceBundle*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &ResourceBundle::module(); });
  for (auto& thread : threads) thread.join();
  for (const auto* bundle : seen) EXPECT_EQ(bundle, seen.front());
  EXPECT_EQ(seen.front()->path(), testing::binDir() / ResourceBundle::kBundleName);
  EXPECT_EQ(ResourceBundle::defaultCandidates().front(), std::filesystem::canonical(testing::binDir()));
}

// Started with this variable set (by the tests below), this program only looks its bundle up: it prints the bundle's
// path, or the lookup's error, and exits with kFound or kNotFound.
constexpr const char* kShowBundleVariable = "QUELVARIS_TEST_SHOW_BUNDLE";
constexpr int kFound = 0;
constexpr int kNotFound = 3;
[[maybe_unused]] const int kShowBundleMode = [] {
  if (std::getenv(kShowBundleVariable) == nullptr) return 0;
  try {
    const std::string path = ResourceBundle::module().path().string() + "\n";
    ::write(STDOUT_FILENO, path.data(), path.size());
    ::_exit(kFound);
  } catch (const ResourceBundle::NotFound& error) {
    const std::string text = std::string(error.what()) + "\n";
    ::write(STDOUT_FILENO, text.data(), text.size());
    ::_exit(kNotFound);
  }
}();

std::filesystem::path self() { return std::filesystem::canonical("/proc/self/exe"); }

void makeBundle(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / ResourceBundle::kBundleName);
}

// Runs `program` in show-bundle mode, named `name` in its argv[0]; returns what it printed and its exit code.
std::pair<std::string, int> showBundle(const std::filesystem::path& program, const std::string& name = {}) {
  auto child = testing::ChildProcess::exec(
      {program.string()},
      {.environment = {std::string(kShowBundleVariable) + "=1"}, .captureOutput = true, .programName = name});
  std::string output = child.output();
  const int status = child.wait();
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status};
}

TEST(ResourceBundleTest, TheProgramIsWhatTheKernelRanNotWhatArgv0Says) {
  testing::TempDir dir;
  // A folder of the user's, with a bundle of theirs and a file that argv[0] names.
  makeBundle(dir / "user");
  std::ofstream(dir / "user" / "Quelvaris") << "";
  const auto [output, code] = showBundle(self(), (dir / "user" / "Quelvaris").string());
  EXPECT_EQ(code, kFound);
  EXPECT_EQ(output, (testing::binDir() / ResourceBundle::kBundleName).string() + "\n");
}

TEST(ResourceBundleTest, AProgramInstalledInBinOrLibexecFindsItsPrefixsBundle) {
  testing::TempDir dir;
  const auto prefix = dir / "prefix";
  makeBundle(prefix / "share" / "quelvaris");
  for (const auto& program : {prefix / "libexec" / "quelvaris" / "Quelvaris", prefix / "bin" / "MyHost"}) {
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(self(), program);
    const auto [output, code] = showBundle(program);
    EXPECT_EQ(code, kFound) << program << ": " << output;
    EXPECT_EQ(output, (prefix / "share" / "quelvaris" / ResourceBundle::kBundleName).string() + "\n") << program;
    std::filesystem::remove(program);
  }
}

TEST(ResourceBundleTest, SecureLookupTakesOnlyFoldersNoUserCanChange) {
  testing::TempDir dir;
  // The temporary folder lies in a folder that every user may write to.
  makeBundle(dir.path());
  EXPECT_FALSE(ResourceBundle::unchangeableByUsers(dir.path()));
  EXPECT_TRUE(ResourceBundle::unchangeableByUsers("/"));
  EXPECT_EQ(ResourceBundle::find({dir.path()}).path(), dir / ResourceBundle::kBundleName);
  try {
    ResourceBundle::find({dir.path()}, true);
    FAIL() << "took a bundle that a user can change";
  } catch (const ResourceBundle::NotFound& error) {
    EXPECT_NE(std::string(error.what()).find("refused, as a user other than root can change it: " +
                                             dir.path().string()),
              std::string::npos)
        << error.what();
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder that only root can change";
  // /run is root's and writable by nobody else; a fresh folder in it stays so until it is made group-writable.
  char pattern[] = "/run/quelvaris-bundle-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path safe = pattern;
  makeBundle(safe);
  std::filesystem::permissions(safe / ResourceBundle::kBundleName, std::filesystem::perms::owner_all |
                                                                       std::filesystem::perms::group_read |
                                                                       std::filesystem::perms::group_exec);
  EXPECT_TRUE(ResourceBundle::unchangeableByUsers(safe / ResourceBundle::kBundleName));
  EXPECT_EQ(ResourceBundle::find({dir.path(), safe}, true).path(), safe / ResourceBundle::kBundleName);
  std::filesystem::permissions(safe, std::filesystem::perms::group_write, std::filesystem::perm_options::add);
  EXPECT_FALSE(ResourceBundle::unchangeableByUsers(safe / ResourceBundle::kBundleName));
  EXPECT_THROW(ResourceBundle::find({safe}, true), ResourceBundle::NotFound);
  std::filesystem::remove_all(safe);
}

// The installed host as a user runs it: setgid, so the kernel starts it in secure-execution mode.
TEST(ResourceBundleTest, ASetgidProgramRefusesABundleItsUserCouldHavePlaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a setgid program and run it as nobody";
  struct statvfs mount {};
  testing::TempDir dir;
  ASSERT_EQ(::statvfs(dir.path().c_str(), &mount), 0);
  if ((mount.f_flag & ST_NOSUID) != 0) GTEST_SKIP() << "the temporary folder is mounted nosuid";
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_exec);
  const auto program = dir / "Quelvaris";
  std::filesystem::copy_file(self(), program);
  makeBundle(dir.path());
  ASSERT_EQ(::chmod(program.c_str(), 02755), 0);
  const std::string programText = program.string();
  std::string variable = std::string(kShowBundleVariable) + "=1";
  auto child = testing::ChildProcess::fork([&](testing::ChildChannel&) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      return 100;
    }
    char* argv[] = {const_cast<char*>(programText.c_str()), nullptr};
    char* envp[] = {variable.data(), nullptr};
    ::execve(argv[0], argv, envp);
    return 127;
  });
  const int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kNotFound) << status;
  // The same program without the setgid bit is no longer in secure-execution mode and takes the bundle beside it.
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  EXPECT_EQ(showBundle(program).second, kFound);
}

}  // namespace
}  // namespace quelvaris
