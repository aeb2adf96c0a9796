#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Linux/ProcText.h"
#include "Platform/Linux/TaskStats.h"
#include "Support/ChildProcess.h"

namespace quelvaris {
namespace {

using testing::ChildChannel;
using testing::ChildProcess;

constexpr int kSleeps = 50;

void* sleepOften(void*) {
  const timespec pause{0, 10'000};
  for (int sleep = 0; sleep < kSleeps; ++sleep) ::nanosleep(&pause, nullptr);
  return nullptr;
}

void* waitForever(void*) {
  for (;;) ::pause();
}

// A child whose `exited` threads each sleep kSleeps times (a voluntary switch per sleep) and end, and which then
// keeps one more thread alive, so the kernel's accounting of it exceeds the sum over its live threads. Stopped on
// return, so its counts hold still.
ChildProcess childWithExitedThreads(int exited) {
  ChildProcess child = ChildProcess::fork([exited](ChildChannel& parent) {
    for (int i = 0; i < exited; ++i) {
      pthread_t thread;
      if (::pthread_create(&thread, nullptr, sleepOften, nullptr) != 0 || ::pthread_join(thread, nullptr) != 0) return 1;
    }
    pthread_t alive;
    if (::pthread_create(&alive, nullptr, waitForever, nullptr) != 0) return 1;
    parent.send('r');
    parent.receive();
    return 0;
  });
  if (child.channel().receive() != 'r') throw std::runtime_error("threaded child did not start");
  int status = 0;
  if (::kill(child.pid(), SIGSTOP) != 0 || ::waitpid(child.pid(), &status, WUNTRACED) != child.pid()) {
    throw std::runtime_error("threaded child did not stop");
  }
  return child;
}

// The voluntary switches of `pid`'s live threads, as /proc counts them.
std::uint64_t liveThreadSwitches(pid_t pid) {
  std::uint64_t sum = 0;
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string buffer;
    const std::string path = entry.path() / "status";
    auto status = proc_text::readKernelRecordAt(AT_FDCWD, path.c_str(), buffer);
    if (status) sum += proc_text::unsignedField(*status, "voluntary_ctxt_switches:").value_or(0);
  }
  return sum;
}

class TaskStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TaskStats().voluntarySwitches(::getpid())) {
      GTEST_SKIP() << "the kernel's per-process accounting needs CAP_NET_ADMIN";
    }
    children_.push_back(childWithExitedThreads(0));
    children_.push_back(childWithExitedThreads(3));
    children_.push_back(childWithExitedThreads(1));
    ChildProcess gone = ChildProcess::sleeper();
    gonePid_ = gone.pid();
    gone.kill();
  }

  // Each query of `pids` asked on its own, by a reader of its own.
  static std::vector<std::optional<std::uint64_t>> oneByOne(const std::vector<std::int32_t>& pids) {
    std::vector<std::optional<std::uint64_t>> switches;
    for (std::int32_t pid : pids) switches.push_back(TaskStats().voluntarySwitches(pid));
    return switches;
  }

  std::vector<ChildProcess> children_;
  pid_t gonePid_ = 0;
};

TEST_F(TaskStatsTest, ABatchAnswersAsQueriesOneByOneDo) {
  std::vector<std::int32_t> pids;
  for (const ChildProcess& child : children_) pids.push_back(child.pid());
  const auto batch = TaskStats().voluntarySwitches(pids);
  EXPECT_EQ(batch, oneByOne(pids));
  // The accounting keeps what the exited threads did, which the live threads' sum has lost.
  ASSERT_TRUE(batch[1]);
  EXPECT_GE(*batch[1], std::uint64_t{3 * kSleeps});
  EXPECT_GT(*batch[1], liveThreadSwitches(children_[1].pid()));
}

TEST_F(TaskStatsTest, AGoneProcessFailsItsOwnQueryAlone) {
  const std::vector<std::int32_t> pids = {children_[0].pid(), gonePid_, 0, children_[1].pid()};
  TaskStats reader;
  const auto batch = reader.voluntarySwitches(pids);
  ASSERT_EQ(batch.size(), pids.size());
  EXPECT_TRUE(batch[0]);
  EXPECT_EQ(batch[1], std::nullopt);
  EXPECT_EQ(batch[2], std::nullopt);
  EXPECT_TRUE(batch[3]);
  EXPECT_EQ(batch, oneByOne(pids));
  // The reader stays available after the gone process's answer.
  EXPECT_TRUE(reader.voluntarySwitches(children_[2].pid()));
}

// Many more queries than one send carries, with answers that overflow the receive buffer when it is small: the
// lost answers are asked for again, so every value still comes.
TEST_F(TaskStatsTest, QueriesBeyondOneReceiveBufferLoseNoValue) {
  std::vector<std::int32_t> pids;
  for (int round = 0; round < 100; ++round) {
    for (const ChildProcess& child : children_) pids.push_back(child.pid());
    if (round % 7 == 0) pids.push_back(gonePid_);
  }
  const auto expected = oneByOne(pids);
  for (int receiveBufferBytes : {1, 256 * 1024}) {
    SCOPED_TRACE(receiveBufferBytes);
    EXPECT_EQ(TaskStats(receiveBufferBytes).voluntarySwitches(pids), expected);
  }
}

}  // namespace
}  // namespace quelvaris
