#include <gtest/gtest.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "Platform/Linux/ProcFS.h"
#include "Platform/Linux/ProcText.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A stat line whose fields 14, 15 and 22 are utime, stime and starttime.
std::string stat(const std::string& pid, const std::string& comm, const std::string& utime,
                 const std::string& stime, const std::string& start) {
  return pid + " (" + comm + ") S 1 1 1 0 -1 0 0 0 0 0 " + utime + " " + stime + " 0 0 20 0 1 0 " + start +
         " 100 5 0\n";
}

TEST(ProcFSTest, StatParsing) {
  struct Case {
    const char* what;
    std::string stat;
    std::optional<std::string> name;
    double cpu;
    std::uint64_t start;
  };
  const Case cases[] = {
      {"plain", stat("5", "bash", "120", "30", "250"), "bash", 1.5, 2'500'000'000},
      {"name with spaces and parentheses", stat("5", "a) (b c", "1", "0", "1"), "a) (b c", 0.01, 10'000'000},
      {"empty name", stat("5", "", "0", "0", "0"), "", 0, 0},
      {"stat ends right after the start time", "5 (x) S 1 1 1 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 7", "x", 0.02,
       70'000'000},
      {"truncated before the start time", "5 (x) S 1 1 1 0 -1 0 0 0 0 0 1 1 0 0", std::nullopt, 0, 0},
      {"no closing parenthesis", "5 (x S 1 1 1", std::nullopt, 0, 0},
      {"negative cpu time", stat("5", "x", "-1", "0", "0"), std::nullopt, 0, 0},
      {"start time beyond 64 bits", stat("5", "x", "0", "0", "18446744073709551616"), std::nullopt, 0, 0},
      {"empty file", "", std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeText(dir / "proc/5/stat", c.stat);
    ProcFS procfs(dir.path());
    auto snapshot = procfs.snapshot(5);
    ASSERT_EQ(snapshot.has_value(), c.name.has_value());
    EXPECT_EQ(procfs.startAbsTime(5).has_value(), c.name.has_value());
    if (!snapshot) continue;
    EXPECT_EQ(snapshot->shortName, *c.name);
    EXPECT_DOUBLE_EQ(snapshot->usage.cpuTimeSeconds, c.cpu);
    EXPECT_EQ(snapshot->usage.startAbsTime, c.start);
    EXPECT_EQ(procfs.startAbsTime(5), c.start);
  }
}

TEST(ProcFSTest, ClockTicksToNanosecondsStaysExactWithoutOverflow) {
  EXPECT_EQ(clockTicksToNanoseconds(0, 100), 0u);
  EXPECT_EQ(clockTicksToNanoseconds(1, 100), 10'000'000u);
  EXPECT_EQ(clockTicksToNanoseconds(12345, 100), 123'450'000'000u);
  EXPECT_EQ(clockTicksToNanoseconds(7, 3), 2'333'333'333u);
  // Far beyond what ticks x 10^9 could hold in 64 bits.
  EXPECT_EQ(clockTicksToNanoseconds(100'000'000'000ull, 100), 1'000'000'000'000'000'000ull);
  EXPECT_EQ(clockTicksToNanoseconds(5, 0), 0u);
}

TEST(ProcFSTest, IdentityReadsAndTheirFailures) {
  TempDir dir;
  writeText(dir / "proc/9/stat", stat("9", "tool", "0", "0", "0"));
  writeText(dir / "proc/9/comm", "tool\n");
  writeText(dir / "proc/9/status", "Name:\ttool\nUid:\t1000\t0\t2\t3\nGid:\t0\t0\t0\t0\n");
  fs::create_symlink("/usr/bin/tool (deleted)", dir / "proc/9/exe");
  writeText(dir / "proc/10/status", "Uid:\tnothing\n");
  writeText(dir / "proc/11/status", "Uid:\t1\t99999999999\n");
  fs::create_directories(dir / "proc/not-a-pid");
  fs::create_directories(dir / "proc/0");
  fs::create_directories(dir / "proc/-3");

  ProcFS procfs(dir.path());
  EXPECT_EQ(procfs.shortName(9), "tool");
  EXPECT_EQ(procfs.executablePath(9), "/usr/bin/tool");
  EXPECT_EQ(procfs.effectiveUid(9), 0u);
  EXPECT_EQ(procfs.effectiveUid(10), std::nullopt);
  EXPECT_EQ(procfs.effectiveUid(11), std::nullopt);
  EXPECT_EQ(procfs.shortName(12), "");
  EXPECT_EQ(procfs.executablePath(10), "");
  const ProcFS::RunningExecutable running = procfs.runningExecutable(9);
  EXPECT_EQ(running.path, "/usr/bin/tool");
  EXPECT_EQ(running.users, (ProcFS::UserIds{1000, 0, 2, 3}));
  EXPECT_EQ(procfs.runningExecutable(10).users, std::nullopt);
  EXPECT_EQ(procfs.runningExecutable(11).users, std::nullopt);
  EXPECT_EQ(procfs.runningExecutable(12).path, "");
  auto pids = procfs.listPIDs();
  ASSERT_TRUE(pids);
  std::sort(pids->begin(), pids->end());
  EXPECT_EQ(*pids, (std::vector<std::int32_t>{9, 10, 11}));
}

TEST(ProcFSTest, InterruptWakeupsKeepWhatExitedThreadsDid) {
  if (!TaskStats().voluntarySwitches(::getpid())) {
    GTEST_SKIP() << "the kernel's per-process accounting needs CAP_NET_ADMIN, so wakeups are summed over live threads";
  }
  // Four threads that each sleep 200 times (a voluntary switch per sleep) and then exit.
  constexpr int kThreads = 4;
  constexpr int kSleeps = 200;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([] {
      const timespec pause{0, 10'000};
      for (int sleep = 0; sleep < kSleeps; ++sleep) ::nanosleep(&pause, nullptr);
    });
  }
  for (std::thread& thread : threads) thread.join();
  auto usage = ProcFS().usage(::getpid());
  ASSERT_TRUE(usage);
  EXPECT_GE(usage->interruptWakeups, std::uint64_t{kThreads * kSleeps});
}

TEST(ProcFSTest, AKernelFileReadsWholeUpToOneMebibyteAndNoFurther) {
  TempDir dir;
  std::string buffer = "stale";
  for (const std::size_t size : {std::size_t{0}, std::size_t{5000}, std::size_t{1} << 20}) {
    writeText(dir.path() / "file", std::string(size, 'x'));
    ASSERT_TRUE(proc_text::readFileAt(AT_FDCWD, (dir.path() / "file").c_str(), buffer)) << size;
    EXPECT_EQ(buffer.size(), size);
  }
  writeText(dir.path() / "file", std::string((std::size_t{1} << 20) + 1, 'x'));
  EXPECT_FALSE(proc_text::readFileAt(AT_FDCWD, (dir.path() / "file").c_str(), buffer));
  EXPECT_TRUE(buffer.empty());
}

TEST(ProcFSTest, MissingProcFolderCannotBeListed) {
  TempDir dir;
  ProcFS procfs(dir.path());
  EXPECT_EQ(procfs.listPIDs(), std::nullopt);
  EXPECT_EQ(procfs.snapshot(1), std::nullopt);
}

}  // namespace
}  // namespace quelvaris
