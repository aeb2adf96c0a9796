#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Action/ProcessActuator.h"
#include "Action/ProcessHandle.h"
#include "Support/ChildProcess.h"

namespace quelvaris {
namespace {

using testing::ChildProcess;
using Kind = ProcessActuator::ActuationError::Kind;

ChildProcess sleeper(const ChildProcess::ExecOptions& options = {}) {
  return ChildProcess::exec({"/bin/sleep", "1000"}, options);
}

ProcessIdentity identityOf(const ChildProcess& child) {
  ProcessIdentity identity;
  identity.pid = child.pid();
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
  for (const auto& [force, signal] : {std::pair{false, SIGTERM}, std::pair{true, SIGKILL}}) {
    auto child = sleeper();
    EXPECT_EQ(failureOf(identityOf(child), force), std::nullopt);
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
  }
}

TEST(ProcessActuator, AnotherStartTimeIsRefusedWithoutASignal) {
  auto child = sleeper({.blockedSignals = {SIGTERM}});
  auto identity = identityOf(child);
  for (std::uint64_t other : {identity.startAbsTime + 1, identity.startAbsTime - 1, std::uint64_t{0}}) {
    identity.startAbsTime = other;
    EXPECT_EQ(failureOf(identity, false), Kind::identityChanged);
  }
  EXPECT_EQ(child.pendingSignals() & testing::signalBit(SIGTERM), 0u);
}

TEST(ProcessActuator, AProcessThatExitedIsNoSuchProcess) {
  auto child = sleeper();
  const auto identity = identityOf(child);
  ::kill(child.pid(), SIGKILL);
  child.wait();
  EXPECT_EQ(failureOf(identity, false), Kind::noSuchProcess);
}

TEST(ProcessActuator, IdsOfZeroAndBelowAreNeverSignalled) {
  for (std::int32_t pid : {0, -1, -2}) {
    ProcessIdentity identity;
    identity.pid = pid;
    EXPECT_EQ(failureOf(identity, true), Kind::noSuchProcess) << pid;
  }
}

TEST(ProcessActuator, ARootProcessRefusesAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process another user cannot signal";
  auto target = sleeper({.blockedSignals = {SIGTERM}});
  const auto identity = identityOf(target);
  auto attempt = ChildProcess::fork([&identity](testing::ChildChannel&) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
    const auto kind = failureOf(identity, false);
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
  for (const auto& c : {Case{"Safari", "sudo killall 'Safari'"}, Case{"My App", "sudo killall 'My App'"},
                        Case{"a;rm -rf ~", "sudo killall 'a;rm -rf ~'"}, Case{"it's", "sudo killall 'it'\\''s'"},
                        Case{"$(reboot)`x`", "sudo killall '$(reboot)`x`'"}, Case{"-9", "sudo killall -- '-9'"}}) {
    EXPECT_EQ(ProcessActuator::manualCommand(c.name), c.command);
  }
}

}  // namespace
}  // namespace quelvaris
