/*
 * Tests ProcessActuator::terminate against real child processes. It must signal only the process
 * whose id and start time it was given, and report identityChanged, noSuchProcess or notPermitted
 * otherwise. Targets that must not be hit block SIGTERM, so a wrongly sent signal stays pending
 * and is visible instead of killing the child. The last test checks that manualCommand quotes a
 * name as a single shell word.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "Action/ProcessActuator.h"
#include "Action/ProcessHandle.h"
#include "Platform/Linux/ProcFS.h"
#include "Support/ChildProcess.h"

namespace quelvaris {
namespace {

using testing::ChildProcess;
using Kind = ProcessActuator::ActuationError::Kind;

// The child runs far longer than any test, so it exits only through a signal or the test's
// cleanup.
ChildProcess sleeper(const ChildProcess::ExecOptions& options = {}) {
  return ChildProcess::exec({"/bin/sleep", "1000"}, options);
}

// The identity is built from the child's live start time, so it matches the running process
// exactly. The name is fixed as "sleep".
ProcessIdentity identityOf(const ChildProcess& child) {
  ProcessIdentity identity;
  identity.pid = child.pid();
  // value() throws if the child has already gone, which fails the test instead of building an
  // identity with no start time.
  identity.startAbsTime = ProcessHandle(child.pid()).liveStartAbsTime().value();
  identity.executableName = "sleep";
  return identity;
}

std::optional<Kind> failureOf(const ProcessIdentity& identity, bool force) {
  try {
    ProcessActuator::terminate(identity, force);
    return std::nullopt;
  } catch (const ProcessActuator::ActuationError& error) {
    return error.kind;
  }
}

TEST(ProcessActuator, SendsTermOrKillToTheProcessItMeans) {
  // Without force the child must die by SIGTERM, and with force by SIGKILL. The wait status shows
  // which signal ended it.
  for (const auto& [force, signal] : {std::pair{false, SIGTERM}, std::pair{true, SIGKILL}}) {
    auto child = sleeper();
    EXPECT_EQ(failureOf(identityOf(child), force), std::nullopt);
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
  }
}

TEST(ProcessActuator, AnotherStartTimeIsRefusedWithoutASignal) {
  // SIGTERM is blocked, so a refused attempt that still sent the signal would leave it pending
  // rather than end the child.
  auto child = sleeper({.blockedSignals = {SIGTERM}});
  auto identity = identityOf(child);
  // Times one tick later, one tick earlier and zero must all be refused as identityChanged.
  for (std::uint64_t other : {identity.startAbsTime + 1, identity.startAbsTime - 1, std::uint64_t{0}}) {
    identity.startAbsTime = other;
    EXPECT_EQ(failureOf(identity, false), Kind::identityChanged);
  }
  // No SIGTERM is pending, so the refusal happened before any signal was sent.
  EXPECT_EQ(child.pendingSignals() & testing::signalBit(SIGTERM), 0u);
}

TEST(ProcessActuator, AProcessThatExitedIsNoSuchProcess) {
  auto child = sleeper();
  const auto identity = identityOf(child);
  ::kill(child.pid(), SIGKILL);
  // The child is reaped before terminate runs, so its id no longer names a process.
  child.wait();
  EXPECT_EQ(failureOf(identity, false), Kind::noSuchProcess);
}

TEST(ProcessActuator, AThreadIdNamesNoProcessAndIsNeverSignalled) {
  // The child's second thread waits until the child is told to quit; a signal sent by thread id would end the
  // whole child instead.
  auto child = ChildProcess::fork([](testing::ChildChannel& parent) {
    std::thread waiter([&parent] { parent.receive(); });
    parent.send('r');
    waiter.join();
    return 0;
  });
  ASSERT_EQ(child.channel().receive(), 'r');
  std::int32_t threadId = 0;
  // Every task of the child except the one whose id equals the pid is the waiter thread.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(child.pid()) + "/task")) {
    if (entry.path().filename() != std::to_string(child.pid())) threadId = std::stoi(entry.path().filename());
  }
  ASSERT_NE(threadId, 0);
  ProcessIdentity identity;
  identity.pid = threadId;
  // The start time is that thread's own, so only the fact that the id is a thread can make
  // terminate refuse.
  identity.startAbsTime = ProcFS().startAbsTime(threadId).value();
  const ProcessHandle handle(threadId);
  // An id that is only a thread's must count as no process at all.
  EXPECT_FALSE(handle.exists());
  EXPECT_EQ(handle.liveStartAbsTime(), std::nullopt);
  EXPECT_EQ(handle.send(SIGTERM), TerminationVerdict::noSuchProcess);
  // Both a plain and a forced request must fail without signalling.
  for (bool force : {false, true}) EXPECT_EQ(failureOf(identity, force), Kind::noSuchProcess);

  // Exit status 0 after 'q' shows the child was never signalled while its thread id was handled.
  ASSERT_TRUE(child.channel().send('q'));
  const int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcessActuator, IdsOfZeroAndBelowAreNeverSignalled) {
  // kill with 0 or a negative id addresses a process group or every process the caller may signal,
  // so these ids must never be signalled.
  for (std::int32_t pid : {0, -1, -2}) {
    ProcessIdentity identity;
    identity.pid = pid;
    EXPECT_EQ(failureOf(identity, true), Kind::noSuchProcess) << pid;
  }
}

TEST(ProcessActuator, ARootProcessRefusesAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process another user cannot signal";
  // The target belongs to root and blocks SIGTERM, so a signal that got through would be pending.
  auto target = sleeper({.blockedSignals = {SIGTERM}});
  const auto identity = identityOf(target);
  auto attempt = ChildProcess::fork([&identity](testing::ChildChannel&) {
    // The group is dropped before the user, because once the user is no longer root the group
    // cannot be changed. Exit code 10 means the drop failed.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
    const auto kind = failureOf(identity, false);
    // The exit code carries the outcome: 20 means the attempt succeeded, and 100 plus the kind's
    // value means it failed with that kind.
    return kind ? 100 + static_cast<int>(*kind) : 20;
  });
  const int status = attempt.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 100 + static_cast<int>(Kind::notPermitted));
  EXPECT_EQ(target.pendingSignals() & testing::signalBit(SIGTERM), 0u);
}

TEST(ProcessActuator, ManualCommandPassesTheWholeNameAsOneWord) {
  struct Case {
    std::string_view name;
    std::string_view command;
  };
  // The name is put in single quotes, so spaces, ';', '$(...)' and backquotes reach killall
  // unchanged. An embedded quote becomes '\''. A leading dash is preceded by "--" so killall does
  // not read the name as an option.
  for (const auto& c : {Case{"Safari", "sudo killall 'Safari'"}, Case{"My App", "sudo killall 'My App'"},
                        Case{"a;rm -rf ~", "sudo killall 'a;rm -rf ~'"}, Case{"it's", "sudo killall 'it'\\''s'"},
                        Case{"$(reboot)`x`", "sudo killall '$(reboot)`x`'"}, Case{"-9", "sudo killall -- '-9'"}}) {
    EXPECT_EQ(ProcessActuator::manualCommand(c.name), c.command);
  }
}

}  // namespace
}  // namespace quelvaris
