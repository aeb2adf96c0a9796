#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quelvaris::testing {

// A socket pair between a test and one child: each side sends single bytes and blocks reading the other's. Both
// ends are close-on-exec and a send to a side that is gone fails instead of raising SIGPIPE, so a child that execs closes its ends and the parent's receive() then returns nullopt:
// that is how a test learns, without sleeping, that an exec has happened.
class ChildChannel {
 public:
  explicit ChildChannel(int fd) : fd_(fd) {}
  // Writes one byte; false when the other side is gone.
  bool send(char byte) const;
  // Blocks for one byte; nullopt when the other side closed its end (exited or exec'd).
  std::optional<char> receive() const;

 private:
  int fd_;
};

// The ids a child of root runs under: `realUser` as its real user id, `effectiveUser` as its effective and saved
// ones, `group` as every group id, and no supplementary groups.
struct ChildCredentials {
  uid_t realUser = 0;
  uid_t effectiveUser = 0;
  gid_t group = 0;
};

// A child process for tests and benchmarks. The child dies with the process that started it (PR_SET_PDEATHSIG)
// and is killed with SIGKILL and reaped when the object goes away, so a failing test leaves no process behind.
// Every factory throws std::runtime_error when the child cannot be started.
//
//   auto sleeper = ChildProcess::sleeper();            // idle "sleep", found by name in /proc
//   auto burner = ChildProcess::cpuBurner(0.2);         // returns once the child has used 0.2 s of CPU
//   auto grower = ChildProcess::memoryGrower(8 << 20);  // grower.grow() adds and touches 8 MiB more
//   auto custom = ChildProcess::fork([](ChildChannel& parent) { ...; return 0; });
//   sleeper.kill();                                     // SIGKILL, then reaped: gone from /proc afterwards
class ChildProcess {
 public:
  // What exec() sets up in the child besides its arguments.
  struct ExecOptions {
    // "NAME=value" entries that replace or extend this process's environment; a bare "NAME" removes that variable.
    std::vector<std::string> environment{};
    // When not -1, handed to the child as descriptor 3 with LISTEN_FDS=1 and LISTEN_PID set to the child's own id,
    // the way a service manager passes an activated socket.
    int passedFd = -1;
    // Signals blocked in the child from its start: a blocked signal stays pending, so a test can see it arrive.
    std::vector<int> blockedSignals{};
    // Capture standard output (read it with output()).
    bool captureOutput = false;
    // When set, the child (started by root) takes these ids before the exec.
    std::optional<ChildCredentials> credentials{};
    // Capture standard error (read it with errors(), after output() when both are captured).
    bool captureErrors = false;
    // The child's argv[0] when not empty; the file executed is still the first entry of the argument list.
    std::string programName{};
  };

  // Runs `argv[0]` (a path; no shell, no PATH search) with the arguments that follow. An exec failure is reported
  // back to the parent and thrown.
  static ChildProcess exec(const std::vector<std::string>& argv, const ExecOptions& options);
  static ChildProcess exec(const std::vector<std::string>& argv) { return exec(argv, ExecOptions{}); }

  // `/bin/sleep 3600`: an idle process whose short name is "sleep".
  static ChildProcess sleeper();
  // The same from a copy of /bin/sleep at `program` (its folders are created): an idle process whose executable
  // lies where the test wants it, started with `options` when given.
  static ChildProcess sleeperAt(const std::filesystem::path& program);
  static ChildProcess sleeperAt(const std::filesystem::path& program, const ExecOptions& options);

  // Forks and runs `body` in the child; the child then exits with its return value through _exit (no destructors,
  // no exit handlers). The parent may have threads, so `body` should keep to system calls (mmap rather than
  // malloc, write rather than streams, exec freely); it talks to the parent through the channel.
  static ChildProcess fork(std::function<int(ChildChannel& parent)> body);

  // A child that spins on the CPU. Returns once the child has used at least `cpuSeconds` of CPU time (it reports
  // that through the channel); it goes on spinning until killed.
  static ChildProcess cpuBurner(double cpuSeconds);

  // A child that holds `bytesPerStep` more touched anonymous memory after each grow().
  static ChildProcess memoryGrower(std::size_t bytesPerStep);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The parent's end of the channel.
  const ChildChannel& channel() const { return channel_; }

  // Asks a memoryGrower for one more step and waits until the memory is touched; false when the child is gone.
  bool grow();

  // Sends `signal` to the child while it has not been reaped.
  void signal(int signal);

  // Kills the child with SIGKILL (when still running) and reaps it; returns its wait status.
  int kill();

  // Waits for the child to exit by itself and reaps it; returns its wait status.
  int wait();

  // The same, waiting at most `timeout`: nullopt when the child is still running then (a guard that turns a hang
  // into a failure; the child is left to the destructor).
  std::optional<int> waitFor(std::chrono::seconds timeout);

  // Everything the child writes to standard output until it closes it (exec with captureOutput).
  std::string output();
  // The same for standard error (exec with captureErrors).
  std::string errors();

  // The signals pending for the running child (its own and its thread group's) as a bit mask: bit n-1 is signal n.
  std::uint64_t pendingSignals() const;

 private:
  ChildProcess(pid_t pid, int fd);
  void closeChannel();

  pid_t pid_ = -1;
  int fd_ = -1;
  int outputFd_ = -1;
  int errorFd_ = -1;
  int status_ = 0;
  ChildChannel channel_{-1};
};

// The bit of `signal` in a mask of ChildProcess::pendingSignals().
constexpr std::uint64_t signalBit(int signal) { return std::uint64_t{1} << (signal - 1); }

}  // namespace quelvaris::testing
