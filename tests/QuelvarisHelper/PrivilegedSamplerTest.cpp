/*
 * Tests PrivilegedSampler directly in the test process. sampleAll must list a freshly started
 * sleep with its name, start time, owner, install source and memory, all samples sharing one
 * timestamp. terminate is checked through its verdict numbers: 0 when the signal is delivered, 1
 * for a start time that does not match, 2 for a process that is gone, 5 for refused targets, and 3
 * for a caller without the right to signal. Children that block SIGTERM keep a delivered signal
 * pending, so pendingSignals shows whether any signal was sent.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "Action/ProcessHandle.h"
#include "QuelvarisHelper/PrivilegedSampler.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

using testing::ChildProcess;
using testing::signalBit;

// sleep 1000 outlives every test; options and program let a caller block signals or run a renamed
// copy.
ChildProcess sleeper(const ChildProcess::ExecOptions& options = {},
                     const std::filesystem::path& program = "/bin/sleep") {
  return ChildProcess::exec({program.string(), "1000"}, options);
}

// The start time tells this process apart from a later one that reuses its pid.
std::uint64_t startOf(const ChildProcess& child) { return ProcessHandle(child.pid()).liveStartAbsTime().value(); }

TEST(PrivilegedSampler, SamplesASpawnedChildAfresh) {
  auto child = sleeper();
  const auto samples = PrivilegedSampler::sampleAll();
  const auto found = std::find_if(samples.begin(), samples.end(),
                                  [&](const ProcessSample& sample) { return sample.identity.pid == child.pid(); });
  ASSERT_NE(found, samples.end());
  EXPECT_EQ(found->identity.executableName, "sleep");
  EXPECT_EQ(found->identity.startAbsTime, startOf(child));
  EXPECT_EQ(found->identity.ownerIsRoot, ::geteuid() == 0);
  EXPECT_EQ(found->identity.installSource, InstallSource::appleSystem);  // /usr/bin/sleep
  EXPECT_GT(found->residentBytes, 0u);
  EXPECT_GE(found->uptimeSeconds, 0);
  for (const auto& sample : samples) {
    EXPECT_GT(sample.identity.pid, 0);
    // Every sample carries the same timestamp, the one taken for the whole pass.
    EXPECT_EQ(sample.timestamp, samples.front().timestamp);
    EXPECT_FALSE(sample.identity.bundleID.has_value());
    EXPECT_FALSE(sample.identity.appVersion.has_value());
  }
}

TEST(PrivilegedSampler, TerminatesOnlyTheProcessMeant) {
  auto child = sleeper();
  const auto start = startOf(child);
  const pid_t pid = child.pid();
  // A start time one off gives 1 and sends nothing, so the child is still there for the next call.
  EXPECT_EQ(PrivilegedSampler::terminate(pid, start + 1), 1);
  EXPECT_EQ(PrivilegedSampler::terminate(pid, start), 0);
  const int status = child.wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  // Gone now (and reaped): the same request finds no process.
  EXPECT_EQ(PrivilegedSampler::terminate(pid, start), 2);
}

TEST(PrivilegedSampler, RefusalsSendNoSignal) {
  testing::TempDir dir;
  std::filesystem::copy_file("/bin/sleep", dir / "cron");
  // Blocking SIGTERM keeps a delivered signal pending instead of ending the child, and the copy
  // named cron is the protected-name case.
  auto protectedChild = sleeper({.blockedSignals = {SIGTERM}}, dir / "cron");
  auto plainChild = sleeper({.blockedSignals = {SIGTERM}});
  const std::uint64_t ownStart = ProcessHandle(::getpid()).liveStartAbsTime().value();
  struct Case {
    const char* what;
    std::int32_t pid;
    std::uint64_t expected;
    std::int32_t verdict;
  };
  // pid 1 is given its real start time when readable, so a refusal cannot come from a start-time
  // mismatch.
  for (const auto& c : {Case{"pid 0", 0, 0, 5}, Case{"pid 1", 1, ProcessHandle(1).liveStartAbsTime().value_or(0), 5},
                        Case{"negative pid", -1, 0, 5}, Case{"INT32_MIN", INT32_MIN, 0, 5},
                        Case{"protected name", protectedChild.pid(), startOf(protectedChild), 5},
                        Case{"another start time", plainChild.pid(), startOf(plainChild) - 1, 1},
                        // Ending itself, the helper could not even answer.
                        Case{"the helper itself", ::getpid(), ownStart, 5}}) {
    EXPECT_EQ(PrivilegedSampler::terminate(c.pid, c.expected), c.verdict) << c.what;
  }
  EXPECT_EQ(protectedChild.pendingSignals() & signalBit(SIGTERM), 0u);
  EXPECT_EQ(plainChild.pendingSignals() & signalBit(SIGTERM), 0u);
  // A process that does not act on SIGTERM still gets 0: the verdict says the signal was delivered.
  EXPECT_EQ(PrivilegedSampler::terminate(plainChild.pid(), startOf(plainChild)), 0);
  // The pending SIGTERM shows that verdict 0 meant a real delivery.
  EXPECT_NE(plainChild.pendingSignals() & signalBit(SIGTERM), 0u);
}

TEST(PrivilegedSampler, WithoutTheRightToSignalTheVerdictIsNotPermitted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process another user cannot signal";
  auto target = sleeper({.blockedSignals = {SIGTERM}});
  const auto start = startOf(target);
  // The forked child drops to uid and gid 65534 and returns the verdict as its exit status.
  auto attempt = ChildProcess::fork([&](testing::ChildChannel&) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 100;
    return static_cast<int>(PrivilegedSampler::terminate(target.pid(), start));
  });
  const int status = attempt.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(target.pendingSignals() & signalBit(SIGTERM), 0u);
}

}  // namespace
}  // namespace quelvaris
