/*
 * Tests the Collector against a fake proc tree written under a temporary root, and against real
 * child processes. The fake-tree tests use FixtureCollector, whose clock, machine clock, GPU
 * reading and network totals are plain fields, so every expected number can be derived from the
 * written files. They check parsing and unit conversion, the identity cache and when it is
 * refreshed or emptied, and bundle lookup. The real tests start children that sleep, burn CPU,
 * grow memory, exec or move bytes over loopback, then sample the machine. Some real tests skip
 * without root or without socket-diagnostics support.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "Collector/Collector.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

using testing::ChildChannel;
using testing::ChildProcess;
using testing::TempDir;
namespace fs = std::filesystem;

// Parent folders are created first so that a file deep in the fake tree can be written in one
// call.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One process of a fake proc tree. Times are in clock ticks (100 per second on Linux), memory in kB.
struct FakeProcess {
  std::int32_t pid = 0;
  std::string comm;
  std::string exe;  // link target; empty for none
  std::uint64_t utime = 0, stime = 0, startTicks = 0;
  std::uint32_t uid = 1000;
  // Differs from the effective id by default, so a reader that takes the wrong one of the "Uid:" line shows it.
  std::uint32_t realUid = 1001;
  std::uint64_t rssKb = 0, anonKb = 0, swapKb = 0, hwmKb = 0;
  std::uint64_t readBytes = 0, writeBytes = 0;
  std::uint64_t switches = 0;
  std::vector<std::uint64_t> otherThreadSwitches;
};

// The comm is written in parentheses. utime and stime land in fields 14 and 15, the thread count
// in field 20 and startTicks in field 22. The thread count is the main thread plus each entry of
// otherThreadSwitches.
std::string statText(const FakeProcess& p) {
  std::string text = std::to_string(p.pid) + " (" + p.comm + ") S 1 1 1 0 -1 4194560 100 0 0 0 " +
                     std::to_string(p.utime) + " " + std::to_string(p.stime) + " 0 0 20 0 " +
                     std::to_string(1 + p.otherThreadSwitches.size()) + " 0 " + std::to_string(p.startTicks) +
                     " 1000 200 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
  return text;
}

// The Uid line lists the real id first and the effective id after it. The voluntary switch count
// is a parameter so each thread's status file can carry its own count.
std::string statusText(const FakeProcess& p, std::uint64_t switches) {
  return "Name:\t" + p.comm + "\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t" + std::to_string(p.realUid) + "\t" +
         std::to_string(p.uid) + "\t" + std::to_string(p.uid) + "\t" + std::to_string(p.uid) +
         "\nVmHWM:\t" + std::to_string(p.hwmKb) + " kB\nVmRSS:\t" + std::to_string(p.rssKb) +
         " kB\nRssAnon:\t" + std::to_string(p.anonKb) + " kB\nVmSwap:\t" + std::to_string(p.swapKb) +
         " kB\nThreads:\t" + std::to_string(1 + p.otherThreadSwitches.size()) +
         "\nvoluntary_ctxt_switches:\t" + std::to_string(switches) + "\nnonvoluntary_ctxt_switches:\t3\n";
}

// Each extra thread gets task/<pid + 1 + i>/status with its own switch count. The exe link is
// removed before it is made again, because create_symlink fails on an existing link and tests
// rewrite a process with another target.
void writeProcess(const fs::path& root, const FakeProcess& p) {
  fs::path dir = root / "proc" / std::to_string(p.pid);
  writeText(dir / "stat", statText(p));
  writeText(dir / "status", statusText(p, p.switches));
  writeText(dir / "comm", p.comm + "\n");
  writeText(dir / "io", "rchar: 1\nwchar: 2\nsyscr: 3\nsyscw: 4\nread_bytes: " + std::to_string(p.readBytes) +
                            "\nwrite_bytes: " + std::to_string(p.writeBytes) + "\ncancelled_write_bytes: 0\n");
  for (std::size_t i = 0; i < p.otherThreadSwitches.size(); ++i) {
    writeText(dir / "task" / std::to_string(p.pid + 1 + i) / "status", statusText(p, p.otherThreadSwitches[i]));
  }
  fs::remove(dir / "exe");
  if (!p.exe.empty()) fs::create_symlink(p.exe, dir / "exe");
}

// Returns null when no sample has that pid.
const ProcessSample* find(const std::vector<ProcessSample>& samples, std::int32_t pid) {
  auto it = std::find_if(samples.begin(), samples.end(), [&](const auto& s) { return s.identity.pid == pid; });
  return it == samples.end() ? nullptr : &*it;
}

// The collector is declared last. Members are built in declaration order, so dir and clock already
// exist when sources() runs for it. The lambdas read the fields on every call, so a test may
// change machineTime, gpu or network after the collector exists.
struct FixtureCollector {
  TempDir dir;
  ManualClock clock{Date{700'000'000}};
  // Read as 10 s on the fixture's clock, which the daemon's expected uptime of 10 − 1.23 = 8.77
  // bears out.
  std::uint64_t machineTime = 10'000'000'000;
  GPUSampler::Reading gpu;
  std::unordered_map<std::int32_t, NetworkStatsSampler::Totals> network;
  Collector collector{Collector::Configuration{5.0}, sources()};

  Collector::Sources sources() {
    Collector::Sources s;
    s.root = dir.path();
    s.clock = &clock;
    s.machineClock = [this] { return machineTime; };
    s.gpu = [this] { return gpu; };
    s.network = [this] { return network; };
    return s;
  }
};

// The name has parentheses and spaces inside the stat line's bracketed field. The exe target ends
// in " (deleted)". The effective owner is root while the real id is 1, and two extra threads have
// 5 and 11 switches.
FakeProcess daemonProcess() {
  FakeProcess p;
  p.pid = 100;
  p.comm = "fixture (daemon) x";
  p.exe = "/usr/sbin/fixture-daemon (deleted)";
  p.utime = 250;
  p.stime = 50;
  p.startTicks = 123;
  p.uid = 0;
  p.realUid = 1;
  p.rssKb = 2048;
  p.anonKb = 1000;
  p.swapKb = 24;
  p.hwmKb = 4096;
  p.readBytes = 4096;
  p.writeBytes = 8192;
  p.switches = 7;
  p.otherThreadSwitches = {5, 11};
  return p;
}

TEST(CollectorTest, SamplesEveryReadableProcessOfATree) {
  FixtureCollector f;
  writeProcess(f.dir.path(), daemonProcess());
  FakeProcess tool;
  tool.pid = 200;
  // With an empty comm the expected name "tool" can come only from the exe link's last component.
  tool.comm = "";
  tool.exe = "/opt/homebrew/bin/tool";
  tool.startTicks = 5;
  writeProcess(f.dir.path(), tool);
  // A stat line that does not parse leaves id 300 out of the samples rather than failing the pass.
  writeText(f.dir / "proc/300/stat", "300 (broken");   // unreadable usage: skipped
  // A folder named 0 is present and parses, but it must still not be sampled.
  writeText(f.dir / "proc/0/stat", statText(FakeProcess{}));  // the kernel's id is never sampled
  // A folder whose name is not a number, such as self, is not a process.
  fs::create_directories(f.dir / "proc/self");
  f.gpu.gpuTimeByPID = {{100, 777}};
  f.gpu.device = GPUSampler::DeviceSnapshot{40, 0, 0, 4096};
  // Totals for id 999, which has no process, are ignored. Only id 200 gets network bytes, so the
  // daemon's stay 0.
  f.network = {{200, {10, 20}}, {999, {1, 1}}};

  auto tick = f.collector.sampleTick();
  ASSERT_EQ(tick.samples.size(), 2u);
  EXPECT_EQ(tick.gpuDevice, f.gpu.device);

  const ProcessSample* daemon = find(tick.samples, 100);
  ASSERT_NE(daemon, nullptr);
  // The start time is 123 ticks at 100 per second, giving 1.23 s or 1,230,000,000 machine units.
  // The name is the comm as written. ownerIsRoot is true because the effective id is 0, even
  // though the real id is 1.
  ProcessIdentity expected{100, 1'230'000'000, "fixture (daemon) x", std::nullopt, std::nullopt,
                           InstallSource::appleSystem, true};
  EXPECT_EQ(daemon->identity, expected);
  EXPECT_EQ(daemon->timestamp, Date{700'000'000});
  // (250 + 50) ticks / 100 = 3.0 s.
  EXPECT_DOUBLE_EQ(daemon->cpuTimeSeconds, 3.0);
  EXPECT_DOUBLE_EQ(daemon->uptimeSeconds, 8.77);
  EXPECT_EQ(daemon->residentBytes, 2048u * 1024);
  // The footprint is RssAnon plus VmSwap: 1000 + 24 = 1024 kB, which is 1 MiB.
  EXPECT_EQ(daemon->physFootprintBytes, 1024u * 1024);
  // The lifetime maximum comes from VmHWM: 4096 kB.
  EXPECT_EQ(daemon->lifetimeMaxPhysFootprintBytes, 4096u * 1024);
  EXPECT_EQ(daemon->diskBytesRead, 4096u);
  EXPECT_EQ(daemon->diskBytesWritten, 8192u);
  // The main thread's 7 voluntary switches are added to its threads' 5 and 11. The 3 involuntary
  // switches are not counted.
  EXPECT_EQ(daemon->interruptWakeups, 7u + 5u + 11u);
  EXPECT_EQ(daemon->gpuTimeMachAbs, 777u);
  EXPECT_EQ(daemon->netBytesIn, 0u);
  // Fields this tree cannot provide are all zero.
  EXPECT_EQ(daemon->energyNanojoules + daemon->pCoreEnergyNanojoules + daemon->idleWakeups + daemon->instructions +
                daemon->cycles + daemon->neuralFootprintBytes + daemon->lifetimeMaxNeuralFootprintBytes,
            0u);

  const ProcessSample* named = find(tick.samples, 200);
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->identity.executableName, "tool");
  // ownerIsRoot is false because the effective id is 1000. GPU time is 0 because the GPU reading
  // has no entry for id 200.
  EXPECT_EQ(named->identity.installSource, InstallSource::homebrew);
  EXPECT_FALSE(named->identity.ownerIsRoot);
  EXPECT_EQ(named->netBytesIn, 10u);
  EXPECT_EQ(named->netBytesOut, 20u);
  EXPECT_EQ(named->gpuTimeMachAbs, 0u);
}

// Only stat is written, as for a kernel thread. The name then comes from the comm, with no link,
// the install source is other, and the owner is not root.
TEST(CollectorTest, MissingFilesBesidesStatGiveZeroAndEmptyIdentityFields) {
  FixtureCollector f;
  FakeProcess kernelThread;
  kernelThread.pid = 42;
  kernelThread.comm = "kworker/0:1";
  kernelThread.utime = 3;
  kernelThread.stime = 4;
  writeText(f.dir / "proc/42/stat", statText(kernelThread));
  auto samples = f.collector.sampleAll();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].identity.executableName, "kworker/0:1");
  EXPECT_EQ(samples[0].identity.installSource, InstallSource::other);
  EXPECT_FALSE(samples[0].identity.ownerIsRoot);
  // (3 + 4) ticks / 100 = 0.07 s.
  EXPECT_DOUBLE_EQ(samples[0].cpuTimeSeconds, 0.07);
  EXPECT_EQ(samples[0].residentBytes + samples[0].diskBytesRead + samples[0].interruptWakeups, 0u);
}

// The uptime is clamped to zero instead of going negative or wrapping.
TEST(CollectorTest, UptimeIsZeroWhenTheStartLiesAfterTheClockReading) {
  FixtureCollector f;
  writeProcess(f.dir.path(), daemonProcess());
  // 1 s is earlier than the start at 1.23 s, so a plain subtraction would be negative.
  f.machineTime = 1'000'000'000;  // before the start at 1.23 s
  auto samples = f.collector.sampleAll();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].uptimeSeconds, 0.0);
}

// Each case starts from a new fixture. Only a change of start time, comm or effective owner
// replaces the cached identity. A new exe link alone returns the identity from the first pass.
TEST(CollectorTest, IdentityCacheIsReusedOnlyWhileStartNameAndOwnerMatch) {
  struct Case {
    const char* what;
    void (*change)(FakeProcess&);
    bool fresh;
  };
  const Case cases[] = {
      {"nothing changes but the executable link", [](FakeProcess& p) { p.exe = "/Applications/x/y"; }, false},
      {"id reused by a later process", [](FakeProcess& p) { p.startTicks = 999; }, true},
      {"exec changed the short name", [](FakeProcess& p) { p.comm = "other"; }, true},
      {"setuid changed the owner", [](FakeProcess& p) { p.uid = 501; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FixtureCollector f;
    FakeProcess p = daemonProcess();
    writeProcess(f.dir.path(), p);
    auto first = f.collector.sampleAll().at(0).identity;
    c.change(p);
    writeProcess(f.dir.path(), p);
    auto second = f.collector.sampleAll().at(0).identity;
    if (c.fresh) {
      EXPECT_NE(second, first);
    } else {
      EXPECT_EQ(second, first);
    }
    // Whether fresh or reused, the cache ends up holding the identity that was just returned.
    EXPECT_EQ(f.collector.cachedIdentity(p.pid), second);
  }
}

TEST(CollectorTest, AnExecOfAnotherFileWithTheSameShortNameGetsAFreshIdentity) {
  FixtureCollector f;
  // The path is made canonical because a link anywhere above a bundle keeps its Info.plist from
  // being read, as a later test shows.
  const fs::path dir = fs::canonical(f.dir.path());
  const fs::path bundled = dir / "Foo.app/Contents/MacOS/kid";
  const fs::path npm = dir / "proj/node_modules/.bin/kid";
  writeText(dir / "Foo.app/Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
            "<key>CFBundleIdentifier</key><string>com.example.foo</string></dict></plist>");
  writeText(bundled, "");
  writeText(npm, "");
  FakeProcess p = daemonProcess();
  p.comm = "kid";
  p.uid = p.realUid = ::geteuid();  // bundles are read for the reader's own processes
  p.exe = bundled.string();
  writeProcess(f.dir.path(), p);
  // The exe lies inside Foo.app, so its Info.plist gives the bundle id.
  EXPECT_EQ(f.collector.sampleAll().at(0).identity.bundleID, "com.example.foo");
  p.exe = npm.string();
  writeProcess(f.dir.path(), p);
  // Here the comm, start and owner stay the same and only the exe moves to another existing file.
  // The identity must still be rebuilt, losing the bundle id and getting npm as its install
  // source.
  const ProcessIdentity after = f.collector.sampleAll().at(0).identity;
  EXPECT_EQ(after.bundleID, std::nullopt);
  EXPECT_EQ(after.installSource, InstallSource::npm);
  EXPECT_EQ(after.executableName, "kid");
}

// A collector that serves one pass (the helper's) samples what a caching one samples on its first pass, pass
// after pass, exec or not, and keeps nothing for later.
TEST(CollectorTest, ACollectorThatKeepsNoIdentitiesSamplesWhatACachingOneDoes) {
  // A collector with keepIdentities false must sample exactly what a new caching collector samples
  // on its first pass, on every pass. It also caches nothing, not even through identity().
  FixtureCollector f;
  Collector::Sources oneShotSources = f.sources();
  oneShotSources.keepIdentities = false;
  Collector oneShot(Collector::Configuration{}, oneShotSources);
  FakeProcess p = daemonProcess();
  writeProcess(f.dir.path(), p);
  FakeProcess kernelThread = daemonProcess();
  kernelThread.pid = 2;
  kernelThread.comm = "kworker/0:1";
  kernelThread.exe.clear();
  writeProcess(f.dir.path(), kernelThread);
  // Two exe targets are tried in turn, so the one-shot collector is checked after a change of
  // executable as well.
  for (const char* exe : {"/usr/bin/first", "/home/u/proj/node_modules/.bin/second"}) {
    SCOPED_TRACE(exe);
    p.exe = exe;
    writeProcess(f.dir.path(), p);
    // A new caching collector on each pass gives what a first pass produces.
    Collector fresh(Collector::Configuration{}, f.sources());
    const auto expected = fresh.sampleAll();
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(oneShot.sampleAll(), expected);
    const ProcessSample* sample = find(expected, p.pid);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->identity.executableName, "fixture (daemon) x");
    // identity() still builds and returns the full identity, but nothing stays in the cache
    // afterwards.
    EXPECT_EQ(oneShot.identity(p.pid, sample->identity.startAbsTime), sample->identity);
    EXPECT_EQ(oneShot.cachedIdentity(p.pid), std::nullopt);
    EXPECT_EQ(oneShot.cachedIdentity(kernelThread.pid), std::nullopt);
  }
}

TEST(CollectorTest, CacheForgetsProcessesThatLeaveTheListAndEmptiesWhenTheListIsUnreadable) {
  FixtureCollector f;
  writeProcess(f.dir.path(), daemonProcess());
  FakeProcess other = daemonProcess();
  other.pid = 101;
  writeProcess(f.dir.path(), other);
  // A garbage stat line adds no cache entry and does not stop ids 100 and 101 from being cached.
  writeText(f.dir / "proc/102/stat", "garbage");
  f.collector.sampleAll();
  ASSERT_TRUE(f.collector.cachedIdentity(101));
  // Removing the folder takes id 101 off the list, so the next pass forgets its identity and keeps
  // 100's.
  fs::remove_all(f.dir / "proc/101");
  f.collector.sampleAll();
  EXPECT_FALSE(f.collector.cachedIdentity(101));
  EXPECT_TRUE(f.collector.cachedIdentity(100));

  TempDir empty;
  Collector::Sources sources = f.sources();
  sources.root = empty.path();  // no proc folder at all
  // With no proc folder the process list cannot be read. A pass then gives no samples and empties
  // the whole cache, including the entry that identity(7, 1) put there directly.
  Collector blind(Collector::Configuration{}, sources);
  blind.identity(7, 1);
  ASSERT_TRUE(blind.cachedIdentity(7));
  auto tick = blind.sampleTick();
  EXPECT_TRUE(tick.samples.empty());
  EXPECT_FALSE(blind.cachedIdentity(7));
}

TEST(CollectorTest, StringFromCBuffer) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // Text ends at the first NUL, so a leading NUL gives "". Valid UTF-8 passes through unchanged.
  // An invalid byte, or a sequence cut off at the end, is replaced by U+FFFD.
  const Case cases[] = {
      {"", ""},
      {std::string("\0abc", 4), ""},
      {std::string("abc\0def", 7), "abc"},
      {"no zero at all", "no zero at all"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad\xff" "byte", "bad\xef\xbf\xbd" "byte"},
      {"cut\xc3", "cut\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Collector::stringFromCBuffer(c.bytes), c.text);
  }
}

TEST(CollectorTest, EnclosingBundleLooksAtTheFourNearestFolders) {
  TempDir dir;
  const std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>CFBundleIdentifier</key><string>com.example.editor</string>"
      "<key>CFBundleShortVersionString</key><string>2.1</string></dict></plist>\n";
  writeText(dir / "Editor.app/Contents/Info.plist", plist);
  writeText(dir / "Numbered.app/Contents/Info.plist",
            "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>x.y</string>"
            "<key>CFBundleShortVersionString</key><integer>3</integer></dict></plist>");
  fs::create_directories(dir / "Bare.xpc");
  writeText(dir / "Broken.appex/Contents/Info.plist", "not a plist");

  struct Case {
    std::string executable;
    std::optional<std::string> identifier, version;
    bool found;
  };
  // Only the four nearest folders are searched. From Helpers/tool, Editor.app is the fourth and is
  // found. From deep/tool it would be the fifth, so nothing is found. A bundle folder that exists
  // is found even when its Info.plist is missing or broken, and then both fields are empty. An
  // integer version gives no version. A folder that does not exist, or a path with no bundle,
  // gives no bundle.
  const Case cases[] = {
      {"Editor.app/Contents/MacOS/Editor", "com.example.editor", "2.1", true},
      {"Editor.app/Contents/MacOS/Helpers/tool", "com.example.editor", "2.1", true},
      {"Editor.app/Contents/MacOS/Helpers/deep/tool", std::nullopt, std::nullopt, false},
      {"Numbered.app/Contents/MacOS/n", "x.y", std::nullopt, true},
      {"Bare.xpc/Contents/MacOS/service", std::nullopt, std::nullopt, true},
      {"Broken.appex/Contents/MacOS/ext", std::nullopt, std::nullopt, true},
      {"Missing.app/Contents/MacOS/gone", std::nullopt, std::nullopt, false},
      {"plain/bin/tool", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    auto bundle = Collector::enclosingBundle(dir / c.executable);
    ASSERT_EQ(bundle.has_value(), c.found);
    if (!bundle) continue;
    EXPECT_EQ(bundle->identifier, c.identifier);
    EXPECT_EQ(bundle->shortVersion, c.version);
  }
}

// These read the real machine: the list has this process and never 0, the timebase is one
// nanosecond per tick, and rusage refuses ids 0 and -1.
TEST(CollectorTest, StaticReadersOfThisMachine) {
  auto pids = Collector::allPIDs();
  EXPECT_NE(std::find(pids.begin(), pids.end(), getpid()), pids.end());
  EXPECT_EQ(std::find(pids.begin(), pids.end(), 0), pids.end());
  EXPECT_EQ(Collector::machTimebaseSecondsPerTick(), 1e-9);
  auto own = Collector::rusage(getpid());
  ASSERT_TRUE(own);
  EXPECT_GT(own->residentBytes, 0u);
  EXPECT_LE(own->startAbsTime, MachineClock::now());
  EXPECT_FALSE(Collector::rusage(-1));
  EXPECT_FALSE(Collector::rusage(0));
}

// The sources of a real pass, with the network reader of the test itself so no other test shares its totals.
Collector::Sources realSources(NetworkStatsSampler* network = nullptr) {
  Collector::Sources sources;
  if (network) sources.network = [network] { return network->snapshotTotals(10.0); };
  else sources.network = [] { return std::unordered_map<std::int32_t, NetworkStatsSampler::Totals>{}; };
  return sources;
}

TEST(CollectorTest, RealChildIsFoundWithItsIdentityAndLeavesAfterItDies) {
  Collector collector(Collector::Configuration{}, realSources());
  ChildProcess sleeper = ChildProcess::sleeper();
  pid_t pid = sleeper.pid();
  std::uint64_t before = MachineClock::now();
  auto samples = collector.sampleAll();
  const ProcessSample* sample = find(samples, pid);
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->identity.executableName, "sleep");
  // /usr/bin/sleep is expected to count as a system install.
  EXPECT_EQ(sample->identity.installSource, InstallSource::appleSystem);  // /usr/bin/sleep
  EXPECT_EQ(sample->identity.ownerIsRoot, geteuid() == 0);
  // The sample's start time must equal what rusage reports for the same id, and must not be later
  // than the clock reading taken before the pass.
  EXPECT_EQ(sample->identity.startAbsTime, Collector::rusage(pid)->startAbsTime);
  EXPECT_LE(sample->identity.startAbsTime, before);
  EXPECT_GE(sample->uptimeSeconds, 0.0);
  // The child is new, so its uptime must be non-negative and under a minute, and its CPU time
  // small.
  EXPECT_LT(sample->uptimeSeconds, 60.0);
  EXPECT_LT(sample->cpuTimeSeconds, 5.0);
  EXPECT_GT(sample->residentBytes, 0u);
  EXPECT_TRUE(collector.cachedIdentity(pid));

  // After the child is killed, one pass drops it from the samples and from the cache, and rusage
  // no longer finds it.
  sleeper.kill();
  samples = collector.sampleAll();
  EXPECT_EQ(find(samples, pid), nullptr);
  EXPECT_FALSE(collector.cachedIdentity(pid));
  EXPECT_FALSE(Collector::rusage(pid));
}

TEST(CollectorTest, APassDoesNotWaitOnABundleWhoseInfoPlistIsAFifo) {
  TempDir dir;
  // The program's Info.plist is a FIFO. Opening a FIFO for reading blocks until a writer appears,
  // and no writer ever comes.
  ChildProcess bundled = ChildProcess::sleeperAt(dir / "X.app/Contents/MacOS/sleep");
  ASSERT_EQ(::mkfifo((dir / "X.app/Contents/Info.plist").c_str(), 0644), 0);
  const pid_t pid = bundled.pid();
  // The pass runs in a child, so a pass that blocks fails the test instead of hanging it.
  ChildProcess pass = ChildProcess::fork([pid](ChildChannel&) {
    Collector::Sources sources = realSources();
    sources.gpu = [] { return GPUSampler::Reading{}; };
    Collector collector(Collector::Configuration{}, std::move(sources));
    const auto samples = collector.sampleAll();
    const ProcessSample* sample = find(samples, pid);
    // The child exits 0 only if the sleeper was sampled with its name and without a bundle id.
    // Otherwise it exits 1.
    return sample != nullptr && sample->identity.executableName == "sleep" && !sample->identity.bundleID ? 0 : 1;
  });
  // Waiting at most 60 s turns a hang into a failed assertion.
  const auto status = pass.waitFor(std::chrono::seconds(60));
  ASSERT_TRUE(status) << "the pass waits on the FIFO";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

std::string infoPlist(const std::string& identifier) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" + identifier + "</string></dict></plist>";
}

void writeFileWithMode(const fs::path& path, const std::string& text, fs::perms mode) {
  writeText(path, text);
  fs::permissions(path, mode);
}

TEST(CollectorTest, EnclosingBundleReadsNothingThroughALink) {
  TempDir temp;
  // The canonical path means any link in the paths below is one the test made on purpose.
  const fs::path dir = fs::canonical(temp.path());
  writeText(dir / "Real.app/Contents/Info.plist", infoPlist("com.example.real"));
  writeText(dir / "elsewhere/Info.plist", infoPlist("com.example.elsewhere"));
  fs::create_directories(dir / "LinkedPlist.app/Contents");
  fs::create_symlink(dir / "elsewhere/Info.plist", dir / "LinkedPlist.app/Contents/Info.plist");
  fs::create_directories(dir / "LinkedContents.app");
  fs::create_symlink(dir / "elsewhere", dir / "LinkedContents.app/Contents");
  fs::create_symlink(dir / "Real.app", dir / "Alias.app");
  fs::create_symlink(dir, dir / "through");

  struct Case {
    std::string executable;
    std::optional<std::string> identifier;
  };
  // A link at the Info.plist, at Contents, at the bundle itself or at any folder above it gives no
  // identifier. The bundle is still found in each case.
  const Case cases[] = {
      {"Real.app/Contents/MacOS/tool", "com.example.real"},
      {"LinkedPlist.app/Contents/MacOS/tool", std::nullopt},
      {"LinkedContents.app/Contents/MacOS/tool", std::nullopt},
      {"Alias.app/Contents/MacOS/tool", std::nullopt},
      {"through/Real.app/Contents/MacOS/tool", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    auto bundle = Collector::enclosingBundle(dir / c.executable);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->identifier, c.identifier);
  }
}

// Runs as root. A bundle's identifier is read only when root started the process and the bundle's
// Info.plist is a file of its own. Processes started as user 65534, in part or in full, give none,
// and so does root's bundle whose Info.plist is a link.
TEST(CollectorTest, AsRootBundlesAreReadOnlyForRootsOwnProcessesAndNeverThroughALink) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs children as another user, which needs root";
  constexpr uid_t kNobody = 65534;
  TempDir temp;
  const fs::path dir = fs::canonical(temp.path());
  // The temporary folder is opened so that children running as 65534 can reach and run their
  // programs.
  fs::permissions(dir, fs::perms(0755));  // another user's child must reach its program
  writeFileWithMode(dir / "root-only.plist", infoPlist("com.example.root-only"), fs::perms(0600));
  writeFileWithMode(dir / "shared.plist", infoPlist("com.example.shared"), fs::perms(0644));

  struct Case {
    std::string bundle;
    // Each case starts its child with the credentials given, or as root when there are none.
    std::optional<testing::ChildCredentials> credentials;  // none: runs as root
    std::string linkTarget;                                 // empty: a readable Info.plist of its own
    std::optional<std::string> identifier;
  };
  const Case cases[] = {
      {"NobodyLink.app", testing::ChildCredentials{kNobody, kNobody, kNobody}, "root-only.plist", std::nullopt},
      {"NobodyOwn.app", testing::ChildCredentials{kNobody, kNobody, kNobody}, "", std::nullopt},
      {"StartedByNobody.app", testing::ChildCredentials{kNobody, 0, kNobody}, "", std::nullopt},
      {"RootLink.app", std::nullopt, "shared.plist", std::nullopt},
      {"Root.app", std::nullopt, "", "com.example.Root.app"},
  };
  std::vector<ChildProcess> children;
  for (const Case& c : cases) {
    const fs::path contents = dir / c.bundle / "Contents";
    fs::create_directories(contents);
    if (c.linkTarget.empty()) {
      // A bundle with no link target gets its own readable Info.plist, whose identifier is
      // "com.example." plus the bundle's folder name.
      writeFileWithMode(contents / "Info.plist", infoPlist("com.example." + c.bundle), fs::perms(0644));
    } else {
      fs::create_symlink(dir / c.linkTarget, contents / "Info.plist");
    }
    ChildProcess::ExecOptions options;
    options.credentials = c.credentials;
    if (c.credentials) {
      // The bundle belongs to the child's user, who could have planted any link in it.
      ASSERT_EQ(::lchown((dir / c.bundle).c_str(), kNobody, kNobody), 0);
      // lchown changes the links themselves rather than their targets, so the whole bundle, links
      // included, belongs to the child's user.
      for (const auto& entry : fs::recursive_directory_iterator(dir / c.bundle)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
      }
    }
    children.push_back(ChildProcess::sleeperAt(contents / "MacOS/sleep", options));
  }

  Collector collector(Collector::Configuration{}, realSources());
  const auto samples = collector.sampleAll();
  // children is filled in the same order as cases, so index i pairs each child with its case.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].bundle);
    const ProcessSample* sample = find(samples, children[i].pid());
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->identity.executableName, "sleep");
    EXPECT_EQ(sample->identity.bundleID, cases[i].identifier);
  }
}

TEST(CollectorTest, RealChildCpuTimeAndMemoryShowInItsSample) {
  Collector collector(Collector::Configuration{}, realSources());
  // The burner uses 0.2 s of CPU, and 0.19 s is accepted. The grower adds 32 MiB each time, so two
  // calls give at least 64 MiB.
  ChildProcess burner = ChildProcess::cpuBurner(0.2);
  ChildProcess grower = ChildProcess::memoryGrower(32 << 20);
  ASSERT_TRUE(grower.grow());
  ASSERT_TRUE(grower.grow());
  auto samples = collector.sampleAll();
  const ProcessSample* burning = find(samples, burner.pid());
  ASSERT_NE(burning, nullptr);
  EXPECT_GE(burning->cpuTimeSeconds, 0.19);
  const ProcessSample* growing = find(samples, grower.pid());
  ASSERT_NE(growing, nullptr);
  EXPECT_GE(growing->physFootprintBytes, 64u << 20);
  EXPECT_GE(growing->residentBytes, 64u << 20);
  EXPECT_GE(growing->lifetimeMaxPhysFootprintBytes, 64u << 20);
}

TEST(CollectorTest, RealChildThatExecsGetsAFreshIdentity) {
  Collector collector(Collector::Configuration{}, realSources());
  std::vector<char*> sleepArgs = {const_cast<char*>("/bin/sleep"), const_cast<char*>("3600"), nullptr};
  ChildProcess child = ChildProcess::fork([&sleepArgs](ChildChannel& parent) {
    parent.send('r');
    // The child execs only after the parent has sampled it once. Before that it is still a copy of
    // the test program, so its name is not "sleep".
    if (parent.receive() != 'x') return 1;
    ::execv(sleepArgs[0], sleepArgs.data());
    return 127;
  });
  ASSERT_EQ(child.channel().receive(), 'r');
  auto firstPass = collector.sampleAll();
  auto before = find(firstPass, child.pid());
  ASSERT_NE(before, nullptr);
  ProcessIdentity first = before->identity;
  EXPECT_NE(first.executableName, "sleep");

  ASSERT_TRUE(child.channel().send('x'));
  ASSERT_EQ(child.channel().receive(), std::nullopt);  // the exec closed the child's end
  auto samples = collector.sampleAll();
  auto after = find(samples, child.pid());
  ASSERT_NE(after, nullptr);
  // exec keeps the same process, so the start time stays the same. The name changes to "sleep",
  // which shows the cached identity was replaced.
  EXPECT_EQ(after->identity.startAbsTime, first.startAbsTime);
  EXPECT_EQ(after->identity.executableName, "sleep");
}

TEST(CollectorTest, RealLoopbackTransferCountsForBothEnds) {
  NetworkStatsSampler network;
  if (!network.isAvailable()) GTEST_SKIP() << "the kernel refuses NETLINK_SOCK_DIAG dumps here";
  constexpr std::size_t kBytes = 5'000'000;

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // Port 0 lets the kernel choose one, and getsockname then reads the chosen port back into
  // address for the sender.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  // The receiver reads everything, answers one byte (which acknowledges all the data to the sender) and then holds
  // its connection open until told to quit.
  ChildProcess receiver = ChildProcess::fork([listener](ChildChannel& parent) {
    int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) return 1;
    // The buffers are static so that the 64 KiB and 5 MB arrays are not placed on the child's
    // stack.
    static char buffer[65536];
    std::size_t total = 0;
    while (total < kBytes) {
      ssize_t got = ::read(connection, buffer, sizeof buffer);
      if (got <= 0) return 1;
      total += static_cast<std::size_t>(got);
    }
    if (::write(connection, "k", 1) != 1) return 1;
    // The receiver stays alive after reporting, so its socket still exists when the parent
    // samples.
    parent.send('d');
    parent.receive();
    return 0;
  });
  ChildProcess sender = ChildProcess::fork([address](ChildChannel& parent) {
    int connection = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 1;
    static char buffer[kBytes];
    std::memset(buffer, 'q', sizeof buffer);
    std::size_t sent = 0;
    while (sent < kBytes) {
      ssize_t put = ::write(connection, buffer + sent, kBytes - sent);
      if (put <= 0) return 1;
      sent += static_cast<std::size_t>(put);
    }
    char reply = 0;
    // The sender waits for the one-byte reply, so all 5,000,000 bytes have been delivered before
    // it reports done.
    if (::read(connection, &reply, 1) != 1) return 1;
    parent.send('d');
    parent.receive();
    return 0;
  });
  ::close(listener);
  ASSERT_EQ(receiver.channel().receive(), 'd');
  ASSERT_EQ(sender.channel().receive(), 'd');

  // Sampling happens only after both children have reported. The sender should then show 5,000,000
  // bytes out and the 1-byte reply in, and the receiver 5,000,000 bytes in.
  Collector collector(Collector::Configuration{}, realSources(&network));
  auto samples = collector.sampleAll();
  const ProcessSample* in = find(samples, receiver.pid());
  const ProcessSample* out = find(samples, sender.pid());
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(in->netBytesIn, kBytes);
  EXPECT_EQ(out->netBytesOut, kBytes);  // payload only: the connecting side's SYN is not a byte sent
  EXPECT_EQ(out->netBytesIn, 1u);
}

}  // namespace
}  // namespace quelvaris

