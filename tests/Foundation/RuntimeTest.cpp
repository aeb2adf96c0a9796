#include <dlfcn.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <thread>

#include "Foundation/Clock.h"
#include "Foundation/ResourceBundle.h"
#include "Foundation/Sleeper.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"

namespace {

// What a test scripted for the resolution of one path: each resolution of `path` takes the next answer, and an
// empty answer (or none left) fails as a missing folder does. A script stands for a link that its owner flips
// between two resolutions, without depending on when they happen.
struct ResolutionScript {
  std::string path;
  std::vector<std::string> answers;
  std::size_t resolutions = 0;
};
ResolutionScript* resolutionScript = nullptr;

}  // namespace

// std::filesystem::canonical resolves through the C library's realpath, leaving the buffer to it, and this program's
// own definition comes before the library's: it answers such a resolution of the scripted path from the script and
// passes every other call on.
extern "C" char* realpath(const char* __restrict name, char* __restrict resolved) noexcept {
  using Resolve = char* (*)(const char*, char*);
  static const auto library = reinterpret_cast<Resolve>(::dlsym(RTLD_NEXT, "realpath"));
  ResolutionScript* script = resolutionScript;
  if (script == nullptr || resolved != nullptr || name == nullptr || script->path != name) {
    return library(name, resolved);
  }
  const std::string answer = script->resolutions < script->answers.size() ? script->answers[script->resolutions] : "";
  ++script->resolutions;
  if (answer.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  return ::strdup(answer.c_str());
}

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

void makeBundle(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / ResourceBundle::kBundleName);
}

TEST(ResourceBundleTest, FirstCandidateHoldingTheBundleWins) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "second" / ResourceBundle::kBundleName);
  std::filesystem::create_directories(dir / "third" / ResourceBundle::kBundleName);
  const auto bundle = ResourceBundle::find({dir / "first", {}, dir / "second", dir / "third"});
  EXPECT_EQ(bundle.path(), dir / "second" / ResourceBundle::kBundleName);
  EXPECT_EQ(bundle.url("knowledge-map.json"), bundle.path() / "knowledge-map.json");
}

// The bundle's path must lead to the same folder after the program changes its working folder.
TEST(ResourceBundleTest, ARelativeCandidateGivesTheBundlesAbsolutePath) {
  testing::TempDir dir;
  makeBundle(dir.path());
  const auto relative = std::filesystem::relative(dir.path(), std::filesystem::current_path());
  ASSERT_TRUE(relative.is_relative()) << relative;
  const auto bundle = ResourceBundle::find({relative});
  EXPECT_TRUE(bundle.path().is_absolute()) << bundle.path();
  EXPECT_TRUE(std::filesystem::equivalent(bundle.path(), dir / ResourceBundle::kBundleName)) << bundle.path();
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
  // A fresh folder in /run stays root's alone until it is made group-writable.
  const testing::TempDir safe("/run");  // root's, writable by nobody else: only root can change what it holds
  ASSERT_FALSE(safe.path().empty());
  makeBundle(safe.path());
  const auto bundle = safe / ResourceBundle::kBundleName;
  std::filesystem::permissions(bundle, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
  std::filesystem::create_directory_symlink(safe.path(), safe / "alias");
  // The check takes the path as written, so only a resolved one passes: a link on it (even root's) or a "..", which
  // a resolution would have removed, refuses it.
  const struct {
    std::filesystem::path folder;
    bool unchangeable;
  } cases[] = {
      {bundle, true},
      {safe / "alias" / ResourceBundle::kBundleName, false},
      {bundle / "..", false},
      {bundle.relative_path(), false},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(ResourceBundle::unchangeableByUsers(item.folder), item.unchangeable) << item.folder;
  }
  EXPECT_EQ(ResourceBundle::find({dir.path(), safe.path()}, true).path(), bundle);
  // Through a link the lookup takes the folder the link resolved to, which it checked.
  EXPECT_EQ(ResourceBundle::find({safe / "alias"}, true).path(), bundle);
  std::filesystem::permissions(safe.path(), std::filesystem::perms::group_write, std::filesystem::perm_options::add);
  EXPECT_FALSE(ResourceBundle::unchangeableByUsers(bundle));
  EXPECT_THROW(ResourceBundle::find({safe.path()}, true), ResourceBundle::NotFound);
}

// A resolution that fails or leads elsewhere after the bundle's path was resolved and checked, as when a user flips
// a link on the path between the two: a secure lookup gives the path it checked, never what a later resolution
// says, and refuses a bundle whose path it cannot resolve.
TEST(ResourceBundleTest, ASecureLookupGivesThePathItCheckedWhateverALaterResolutionSays) {
  testing::TempDir dir;
  makeBundle(dir.path());
  const std::string bundle = (dir / ResourceBundle::kBundleName).string();
  // "/" stands for a folder that no user can change: what is checked is the resolution, not what the folder holds.
  const struct {
    std::vector<std::string> answers;
    std::optional<std::string> found;
  } cases[] = {
      {{"/", ""}, "/"},
      {{"/", bundle}, "/"},
      {{""}, std::nullopt},
  };
  for (const auto& item : cases) {
    ResolutionScript script{bundle, item.answers};
    std::optional<std::string> found;
    std::string refusal;
    resolutionScript = &script;
    try {
      found = ResourceBundle::find({dir.path()}, true).path().string();
    } catch (const ResourceBundle::NotFound& error) {
      refusal = error.what();
    }
    resolutionScript = nullptr;
    ASSERT_GE(script.resolutions, 1u) << "std::filesystem::canonical no longer resolves through realpath";
    EXPECT_EQ(found, item.found) << ::testing::PrintToString(item.answers);
    if (!item.found) {
      EXPECT_NE(refusal.find("refused, as a user other than root can change it: " + dir.path().string()),
                std::string::npos)
          << refusal;
    }
  }
}

// The same with a real link, in a folder of a user's, that another thread flips as fast as it can between the
// root-owned bundle, the user's own bundle and nothing while the lookups run: each lookup finds nothing, refuses
// the link or gives the root-owned bundle, never the user's bundle or an empty path.
TEST(ResourceBundleTest, ALinkFlippedDuringSecureLookupsNeverLeadsThemIntoTheUsersFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder that only root can change";
  const testing::TempDir safe("/run");  // root's, writable by nobody else: only root can change what it holds
  ASSERT_FALSE(safe.path().empty());
  makeBundle(safe.path());
  testing::TempDir dir;
  makeBundle(dir / "user");
  const auto candidate = dir / "candidate";
  std::filesystem::create_directories(candidate);
  const std::filesystem::path targets[] = {safe / ResourceBundle::kBundleName,
                                           dir / "user" / ResourceBundle::kBundleName, dir / "nowhere"};
  std::atomic<bool> done{false};
  std::thread flipper([&] {
    for (std::size_t turn = 0; !done.load(); ++turn) {
      std::error_code error;
      std::filesystem::create_directory_symlink(targets[turn % std::size(targets)], candidate / "next", error);
      std::filesystem::rename(candidate / "next", candidate / ResourceBundle::kBundleName, error);
    }
  });
  int forged = 0;
  std::string lastForged;
  for (int lookup = 0; lookup < 20000; ++lookup) {
    try {
      const auto path = ResourceBundle::find({candidate}, true).path();
      if (path != targets[0]) {
        ++forged;
        lastForged = path.string();
      }
    } catch (const ResourceBundle::NotFound&) {
    }
  }
  done = true;
  flipper.join();
  EXPECT_EQ(forged, 0) << "the last one: \"" << lastForged << "\"";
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
