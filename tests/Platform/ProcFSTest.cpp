#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "Platform/Linux/ProcFS.h"
#include "Platform/Linux/ProcText.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

namespace fs = std::filesystem;
using testing::ChildChannel;
using testing::ChildProcess;
using testing::TempDir;

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The whole file through the standard library, a reader independent of the one under test.
std::string readWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The blank-separated words of `text`.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> result;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(" \t\n", at)) != std::string::npos) {
    const std::size_t end = text.find_first_of(" \t\n", at);
    result.push_back(text.substr(at, end - at));
    at = end;
  }
  return result;
}

// A whole decimal word.
std::uint64_t wholeNumber(const std::string& word) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  EXPECT_TRUE(error == std::errc() && end == word.data() + word.size()) << word;
  return value;
}

// The number that follows `key` at the start of a line.
std::uint64_t keyed(const std::string& text, const std::string& key) {
  const std::size_t line = text.find("\n" + key);
  EXPECT_NE(line, std::string::npos) << key;
  if (line == std::string::npos) return 0;
  return wholeNumber(words(text.substr(line + 1 + key.size())).at(0));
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
  ProcFS::Process running = procfs.open(9);
  EXPECT_EQ(running.executablePath(), "/usr/bin/tool");
  EXPECT_EQ(running.userIds(), (ProcFS::UserIds{1000, 0, 2, 3}));
  EXPECT_EQ(procfs.open(10).userIds(), std::nullopt);
  EXPECT_EQ(procfs.open(11).userIds(), std::nullopt);
  EXPECT_EQ(procfs.open(12).executablePath(), "");
  auto pids = procfs.listPIDs();
  ASSERT_TRUE(pids);
  std::sort(pids->begin(), pids->end());
  EXPECT_EQ(*pids, (std::vector<std::int32_t>{9, 10, 11}));
}

// An open process answers for the process whose folder it opened, even once another process holds the id.
TEST(ProcFSTest, AnOpenProcessKeepsReadingTheFolderItOpened) {
  TempDir dir;
  const auto writeTool = [&dir](const fs::path& folder, const std::string& name, const std::string& uid) {
    writeText(folder / "stat", stat("9", name, "100", "0", "0"));
    writeText(folder / "comm", name + "\n");
    writeText(folder / "status", "Name:\t" + name + "\nUid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid + "\n");
    writeText(dir / (name + ".bin"), name);
    fs::create_symlink(dir / (name + ".bin"), folder / "exe");
  };
  writeTool(dir / "proc/9", "first", "0");
  ProcFS procfs(dir.path());
  ProcFS::Process process = procfs.open(9);
  ASSERT_TRUE(process.isOpen());
  const auto firstFile = process.executableFile();
  ASSERT_TRUE(firstFile);

  fs::rename(dir / "proc/9", dir / "proc/gone");
  writeTool(dir / "proc/9", "second", "501");
  auto snapshot = process.snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->shortName, "first");
  EXPECT_EQ(snapshot->effectiveUid, 0u);
  EXPECT_DOUBLE_EQ(snapshot->usage.cpuTimeSeconds, 1.0);
  EXPECT_EQ(process.shortName(), "first");
  EXPECT_EQ(process.effectiveUid(), 0u);
  EXPECT_EQ(process.executablePath(), (dir / "first.bin").string());
  EXPECT_EQ(process.executableFile(), firstFile);
  EXPECT_EQ(procfs.executablePath(9), (dir / "second.bin").string());
  EXPECT_NE(procfs.executableFile(9), firstFile);

  ProcFS::Process gone = procfs.open(12);
  EXPECT_FALSE(gone.isOpen());
  EXPECT_EQ(gone.snapshot(), std::nullopt);
  EXPECT_EQ(gone.shortName(), "");
  EXPECT_EQ(gone.effectiveUid(), std::nullopt);
  EXPECT_EQ(gone.executablePath(), "");
  EXPECT_EQ(gone.executableFile(), std::nullopt);
}

TEST(ProcFSTest, InterruptWakeupsKeepWhatExitedThreadsDid) {
  if (!TaskStats().voluntarySwitches(::getpid())) {
    GTEST_SKIP() << "the kernel's per-process accounting needs CAP_NET_ADMIN, so wakeups are summed over live threads";
  }
  // Four threads that each sleep 200 times and then exit. Each reads the kernel's count of its own voluntary
  // switches last: a sleep whose timer fires before the thread is off the processor (a loaded machine) is no such
  // switch, so the sleeps are only what the count is about, not what it must reach.
  constexpr int kThreads = 4;
  constexpr int kSleeps = 200;
  std::vector<std::uint64_t> switches(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&switches, i] {
      const timespec pause{0, 10'000};
      for (int sleep = 0; sleep < kSleeps; ++sleep) ::nanosleep(&pause, nullptr);
      switches[i] =
          proc_text::unsignedField(readWhole("/proc/thread-self/status"), "voluntary_ctxt_switches:").value_or(0);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::uint64_t exitedThreads = 0;
  for (const std::uint64_t count : switches) exitedThreads += count;
  // Most sleeps switch: otherwise the threads would add too little to tell them from the main thread.
  ASSERT_GE(exitedThreads, std::uint64_t{kThreads * kSleeps / 2});
  auto usage = ProcFS().usage(::getpid());
  ASSERT_TRUE(usage);
  EXPECT_GE(usage->interruptWakeups, exitedThreads);
}

// Stops `pid` and waits until it has stopped, so its files hold still between two reads.
bool stopAndWait(pid_t pid) {
  int status = 0;
  return ::kill(pid, SIGSTOP) == 0 && ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
}

// A pass asks the accounting for all its processes first and hands each read its answer; a read without one
// asks or falls back on its own.
TEST(ProcFSTest, AccountedWakeupsStandForTheAccountingInARead) {
  TempDir dir;
  writeText(dir / "proc/9/stat", stat("9", "tool", "0", "0", "0"));
  writeText(dir / "proc/9/status", "Name:\ttool\nThreads:\t1\nvoluntary_ctxt_switches:\t7\n");
  ProcFS fixture(dir.path());
  ASSERT_TRUE(fixture.listPIDs());
  // The kernel's accounting does not describe another root's processes.
  EXPECT_EQ(fixture.accountedWakeups({9, 10}), (std::vector<std::optional<std::uint64_t>>{std::nullopt, std::nullopt}));
  EXPECT_EQ(fixture.open(9).snapshot()->usage.interruptWakeups, 7u);
  EXPECT_EQ(fixture.open(9).snapshot(40)->usage.interruptWakeups, 40u);

  if (!TaskStats().voluntarySwitches(::getpid())) {
    GTEST_SKIP() << "the kernel's per-process accounting needs CAP_NET_ADMIN";
  }
  ChildProcess sleeper = ChildProcess::sleeper();
  ASSERT_TRUE(stopAndWait(sleeper.pid()));
  ChildProcess gone = ChildProcess::sleeper();
  const pid_t gonePid = gone.pid();
  gone.kill();
  ProcFS procfs;
  ASSERT_TRUE(procfs.listPIDs());
  const auto wakeups = procfs.accountedWakeups({sleeper.pid(), gonePid});
  ASSERT_EQ(wakeups.size(), 2u);
  EXPECT_EQ(wakeups[0], TaskStats().voluntarySwitches(sleeper.pid()));
  EXPECT_EQ(wakeups[1], std::nullopt);
  ASSERT_TRUE(wakeups[0]);
  EXPECT_EQ(procfs.open(sleeper.pid()).snapshot(wakeups[0])->usage.interruptWakeups,
            procfs.snapshot(sleeper.pid())->usage.interruptWakeups);
}

TEST(ProcFSTest, AKernelFileReadsWholeUpToOneMebibyteAndNoFurther) {
  // Both readers, the checked one for any path and the one for the kernel's records, hold to the same bound.
  using Reader = std::optional<std::string_view> (*)(const char* path, std::string& buffer);
  const std::pair<const char*, Reader> readers[] = {
      {"readFileAt",
       [](const char* path, std::string& buffer) -> std::optional<std::string_view> {
         if (proc_text::readFileAt(AT_FDCWD, path, buffer)) return std::string_view(buffer);
         EXPECT_TRUE(buffer.empty());  // a refusal leaves nothing behind
         return std::nullopt;
       }},
      {"readKernelRecordAt",
       [](const char* path, std::string& buffer) { return proc_text::readKernelRecordAt(AT_FDCWD, path, buffer); }},
  };
  for (const auto& [name, read] : readers) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string path = dir.path() / "file";
    std::string buffer = "stale";
    for (const std::size_t size : {std::size_t{0}, std::size_t{4096}, std::size_t{5000}, std::size_t{1} << 20}) {
      writeText(path, std::string(size, 'x'));
      auto text = read(path.c_str(), buffer);
      ASSERT_TRUE(text) << size;
      EXPECT_EQ(*text, std::string(size, 'x'));
    }
    writeText(path, std::string((std::size_t{1} << 20) + 1, 'x'));
    EXPECT_EQ(read(path.c_str(), buffer), std::nullopt);
  }
}

TEST(ProcFSTest, OnlyTheKernelsFileSystemsCountAsKernelFiles) {
  TempDir dir;
  const std::pair<fs::path, bool> cases[] = {{"/proc", true}, {"/proc/self", true}, {dir.path(), false}};
  for (const auto& [path, kernel] : cases) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(proc_text::isKernelFileSystem(fd), kernel) << path;
    ::close(fd);
  }
}

// The one-record reader still reads on when a record fills its buffer: a status file with a long "Groups:" line is
// several pages long.
TEST(ProcFSTest, AStatusRecordLongerThanOneReadIsReadWhole) {
  ChildProcess child = ChildProcess::fork([](ChildChannel& parent) {
    static gid_t groups[3000];
    for (gid_t i = 0; i < 3000; ++i) groups[i] = 100000 + i;
    parent.send(::setgroups(3000, groups) == 0 ? 'r' : 's');
    parent.receive();
    return 0;
  });
  const auto ready = child.channel().receive();
  ASSERT_TRUE(ready);
  if (*ready == 's') GTEST_SKIP() << "setting supplementary groups needs root";
  // A running child's state and switch counts move between two reads of its status; so does "SigQ:", the signals
  // queued for the whole user, which other processes of that user change.
  ASSERT_TRUE(stopAndWait(child.pid()));
  const auto withoutUserSignals = [](std::string_view status) {
    const std::size_t line = status.find("\nSigQ:");
    if (line == std::string_view::npos) return std::string(status);
    const std::size_t end = status.find('\n', line + 1);
    return std::string(status.substr(0, line)) + std::string(status.substr(std::min(end, status.size())));
  };
  const std::string path = "/proc/" + std::to_string(child.pid()) + "/status";
  std::string buffer;
  auto text = proc_text::readKernelRecordAt(AT_FDCWD, path.c_str(), buffer);
  ASSERT_TRUE(text);
  EXPECT_GT(text->size(), 3u * 4096);
  EXPECT_EQ(withoutUserSignals(*text), withoutUserSignals(readWhole(path)));
  EXPECT_TRUE(text->ends_with("\n"));
}

// What a pass reads equals what the same files say when read on their own, for live processes that stand still.
TEST(ProcFSTest, SnapshotValuesEqualAnIndependentReadOfTheSameFiles) {
  ChildProcess sleeper = ChildProcess::sleeper();
  ChildProcess grower = ChildProcess::memoryGrower(8 << 20);
  ASSERT_TRUE(grower.grow());
  const long ticks = ::sysconf(_SC_CLK_TCK);
  ProcFS procfs;
  for (ChildProcess* child : {&sleeper, &grower}) {
    const pid_t pid = child->pid();
    SCOPED_TRACE(pid);
    ASSERT_TRUE(stopAndWait(pid));

    const std::string folder = "/proc/" + std::to_string(pid) + "/";
    const std::string statText = readWhole(folder + "stat");
    const std::string statusText = readWhole(folder + "status");
    const std::string ioText = readWhole(folder + "io");
    struct stat executable {};
    ASSERT_EQ(::stat((folder + "exe").c_str(), &executable), 0);
    auto snapshot = procfs.snapshot(pid);
    ASSERT_TRUE(snapshot);

    const std::size_t open = statText.find('('), close = statText.rfind(')');
    EXPECT_EQ(snapshot->shortName, statText.substr(open + 1, close - open - 1));
    const std::vector<std::string> fields = words(statText.substr(close + 1));  // fields[0] is field 3, the state
    const auto field = [&](std::size_t number) { return wholeNumber(fields.at(number - 3)); };
    EXPECT_EQ(snapshot->usage.cpuTimeSeconds,
              static_cast<double>(field(14) + field(15)) / static_cast<double>(ticks));
    EXPECT_EQ(snapshot->usage.startAbsTime, clockTicksToNanoseconds(field(22), static_cast<std::uint64_t>(ticks)));
    EXPECT_EQ(snapshot->usage.residentBytes, keyed(statusText, "VmRSS:") * 1024);
    EXPECT_EQ(snapshot->usage.physFootprintBytes, (keyed(statusText, "RssAnon:") + keyed(statusText, "VmSwap:")) * 1024);
    EXPECT_EQ(snapshot->usage.lifetimeMaxPhysFootprintBytes, keyed(statusText, "VmHWM:") * 1024);
    // Single-threaded children that never had another thread: every source of the count agrees.
    EXPECT_EQ(snapshot->usage.interruptWakeups, keyed(statusText, "voluntary_ctxt_switches:"));
    const std::vector<std::string> uids = words(statusText.substr(statusText.find("Uid:") + 4));
    EXPECT_EQ(snapshot->effectiveUid, wholeNumber(uids.at(1)));
    EXPECT_EQ(snapshot->usage.diskBytesRead, keyed(ioText, "read_bytes:"));
    EXPECT_EQ(snapshot->usage.diskBytesWritten, keyed(ioText, "write_bytes:"));
    auto file = procfs.executableFile(pid);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->device, static_cast<std::uint64_t>(executable.st_dev));
    EXPECT_EQ(file->inode, static_cast<std::uint64_t>(executable.st_ino));
  }
  EXPECT_GE(procfs.snapshot(grower.pid())->usage.residentBytes, 8u << 20);
}

TEST(ProcFSTest, MissingProcFolderCannotBeListed) {
  TempDir dir;
  ProcFS procfs(dir.path());
  EXPECT_EQ(procfs.listPIDs(), std::nullopt);
  EXPECT_EQ(procfs.snapshot(1), std::nullopt);
}

}  // namespace
}  // namespace quelvaris
