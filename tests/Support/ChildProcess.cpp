/*
 * Starts and controls child processes for tests. fork() makes a Unix socket pair, forks, and gives
 * the child one end while the parent keeps the other inside a ChildProcess. exec() prepares the
 * arguments, environment, signal mask, pipes and passed socket before forking, then reads the
 * channel: one byte back carries the child's errno, and end of file means the program is running.
 * cpuBurner and memoryGrower are fork bodies that report progress over the same channel. The
 * object owns the pid and its descriptors: kill, wait and waitFor reap the child once and keep its
 * status, and destruction kills and reaps any child still held.
 */
#include "Support/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>
#include <stdexcept>
#include <utility>

// The current environment, which exec() copies and filters for the child.
extern char** environ;

namespace quelvaris::testing {

namespace {

// Resets the member to -1, so closing the same member again closes nothing.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// After a fork this clock starts from zero in the child, so cpuBurner measures only its own
// spinning; for example tv_sec 0 and tv_nsec 250000000 give 0.25.
double ownCpuSeconds() {
  timespec time{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

// Gives a forked child of root the ids `credentials` names. The kernel clears the parent-death signal when the
// effective id changes, so it is set again. False with errno set when an id cannot be taken.
bool takeCredentials(const ChildCredentials& credentials) {
  // Supplementary groups and group ids are dropped while still root, because once the user ids
  // leave root the process may no longer change its groups.
  if (::setgroups(0, nullptr) != 0) return false;
  if (::setresgid(credentials.group, credentials.group, credentials.group) != 0) return false;
  if (::setresuid(credentials.realUser, credentials.effectiveUser, credentials.effectiveUser) != 0) return false;
  return ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0;
}

// Everything readable from `fd` until end of file; "" for -1.
std::string readToEnd(int fd) {
  std::string text;
  char buffer[4096];
  while (fd >= 0) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  return text;
}

}  // namespace

bool ChildChannel::send(char byte) const {
  for (;;) {
    ssize_t written = ::send(fd_, &byte, 1, MSG_NOSIGNAL);
    if (written == 1) return true;
    // An interrupted send is retried; any other error or short result gives false.
    if (written < 0 && errno == EINTR) continue;
    return false;
  }
}

std::optional<char> ChildChannel::receive() const {
  char byte = 0;
  for (;;) {
    // recv returns 0 once the other end is closed, which gives nullopt like any error other than
    // EINTR.
    ssize_t got = ::recv(fd_, &byte, 1, 0);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

ChildProcess::ChildProcess(pid_t pid, int fd) : pid_(pid), fd_(fd), channel_(fd) {}

// channel_ is built from the new fd_, which is declared before it and so already set, and the
// source's channel is reset, so only this object uses the socket.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      outputFd_(std::exchange(other.outputFd_, -1)),
      errorFd_(std::exchange(other.errorFd_, -1)),
      status_(other.status_),
      channel_(fd_) {
  other.channel_ = ChildChannel(-1);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // A child this object still holds is killed and reaped, and its descriptors are closed, before
    // it takes over the other's. The source is left with pid -1, so its destructor neither kills
    // nor waits.
    if (pid_ > 0) kill();
    closeChannel();
    pid_ = std::exchange(other.pid_, -1);
    fd_ = std::exchange(other.fd_, -1);
    outputFd_ = std::exchange(other.outputFd_, -1);
    errorFd_ = std::exchange(other.errorFd_, -1);
    status_ = other.status_;
    channel_ = ChildChannel(fd_);
    other.channel_ = ChildChannel(-1);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) kill();
  closeChannel();
}

void ChildProcess::closeChannel() {
  closeFd(fd_);
  closeFd(outputFd_);
  closeFd(errorFd_);
  channel_ = ChildChannel(-1);
}

ChildProcess ChildProcess::fork(std::function<int(ChildChannel& parent)> body) {
  int ends[2];
  // Both ends are close-on-exec, so an exec in the child drops its end.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair failed");
  // Taken before the fork so the child can tell whether its parent was already gone before
  // PR_SET_PDEATHSIG took hold.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the prctl would never send the death signal, and the child has
    // already been reparented, so it exits at once with 127.
    if (::getppid() != parent) ::_exit(127);
    ::close(ends[0]);
    ChildChannel channel(ends[1]);
    ::_exit(body(channel));
  }
  ::close(ends[1]);
  // With ends[1] closed here, receive() sees end of file as soon as the child closes its end,
  // either on exit or on exec.
  return ChildProcess(pid, ends[0]);
}

ChildProcess ChildProcess::exec(const std::vector<std::string>& argv, const ExecOptions& options) {
  if (argv.empty()) throw std::invalid_argument("exec needs a program");
  // Everything the child touches is prepared before the fork; the child only formats its own id.
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  const char* program = arguments[0];
  // The name the program sees can differ from the path executed, which stays in `program`.
  if (!options.programName.empty()) arguments[0] = const_cast<char*>(options.programName.c_str());
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    // Compares the text before the first '=' on each side; for a bare name find gives npos, and
    // substr(0, npos) keeps the whole string.
    const auto named = [&text](std::string_view other) {
      return text.substr(0, text.find('=')) == other.substr(0, other.find('='));
    };
    // LISTEN_ variables are always dropped from the inherited set, so only a passed descriptor
    // brings them back.
    bool replaced = named("LISTEN_PID=") || named("LISTEN_FDS=") || named("LISTEN_FDNAMES=");
    for (const std::string& change : options.environment) replaced = replaced || named(change);
    if (!replaced) environment.emplace_back(text);
  }
  // Only entries with '=' are added back, so {"HOME"} drops HOME=/root and puts nothing in its
  // place, which removes the variable.
  for (const std::string& change : options.environment) {
    if (change.find('=') != std::string::npos) environment.push_back(change);
  }
  if (options.passedFd >= 0) environment.emplace_back("LISTEN_FDS=1");
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  // LISTEN_PID needs the child's own id, known only after the fork, so this 32-byte buffer is
  // reserved now and completed in the child.
  char listenPid[32] = "LISTEN_PID=";
  if (options.passedFd >= 0) envp.push_back(listenPid);
  envp.push_back(nullptr);
  sigset_t blocked;
  sigemptyset(&blocked);
  // A signal mask survives execve, so these signals stay blocked in the program it starts.
  for (int signal : options.blockedSignals) sigaddset(&blocked, signal);
  // Kept above descriptor 3 so that handing the socket over as 3 cannot replace it before it is copied.
  const int passed = options.passedFd >= 0 ? ::fcntl(options.passedFd, F_DUPFD_CLOEXEC, 10) : -1;
  int output[2] = {-1, -1};
  // Every end is close-on-exec; the child's dup2 copies onto descriptors 1, 2 and 3 do not carry
  // that flag, so only those copies survive the exec.
  if (options.captureOutput && ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  int errors[2] = {-1, -1};
  if (options.captureErrors && ::pipe2(errors, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");

  ChildProcess child = fork([&](ChildChannel& parent) {
    if (passed >= 0) {
      // 11 is the length of "LISTEN_PID=", and the decimal id goes into the 21 bytes left after
      // it.
      std::snprintf(listenPid + 11, sizeof listenPid - 11, "%d", static_cast<int>(::getpid()));
      ::dup2(passed, 3);
    }
    if (output[1] >= 0) ::dup2(output[1], STDOUT_FILENO);
    if (errors[1] >= 0) ::dup2(errors[1], STDERR_FILENO);
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
    // execve returns only on failure. When the credentials cannot be taken it is skipped, and
    // errno from that failure is reported instead.
    if (!options.credentials || takeCredentials(*options.credentials)) {
      ::execve(program, arguments.data(), envp.data());
    }
    int error = errno;
    // A zero errno is sent as 1, so any byte at all means failure; the parent reads it back as
    // unsigned char.
    parent.send(static_cast<char>(error == 0 ? 1 : error));
    return 127;
  });
  // The parent closes its copies of the child's ends, so the pipes reach end of file once the
  // child has closed them.
  if (passed >= 0) ::close(passed);
  if (output[1] >= 0) ::close(output[1]);
  if (errors[1] >= 0) ::close(errors[1]);
  child.outputFd_ = output[0];
  child.errorFd_ = errors[0];
  // The exec closes the child's ends (close-on-exec), so end of file here means the program is running.
  if (auto error = child.channel().receive()) {
    // Reaps the failed child before throwing, so the destructor of `child` during unwinding finds
    // nothing to kill.
    child.wait();
    throw std::runtime_error("exec " + argv[0] + " failed: " + std::strerror(static_cast<unsigned char>(*error)));
  }
  return child;
}

ChildProcess ChildProcess::sleeper() { return exec({"/bin/sleep", "3600"}); }

ChildProcess ChildProcess::sleeperAt(const std::filesystem::path& program) {
  return sleeperAt(program, ExecOptions{});
}

ChildProcess ChildProcess::sleeperAt(const std::filesystem::path& program, const ExecOptions& options) {
  std::filesystem::create_directories(program.parent_path());
  // With default options copy_file throws when `program` already exists.
  std::filesystem::copy_file("/bin/sleep", program);
  return exec({program.string(), "3600"}, options);
}

ChildProcess ChildProcess::cpuBurner(double cpuSeconds) {
  // The child sends 'b' once its CPU clock passes cpuSeconds and then keeps spinning; the parent
  // blocks in receive() until that byte arrives.
  ChildProcess child = fork([cpuSeconds](ChildChannel& parent) -> int {
    // The atomic keeps the optimiser from removing the loops.
    std::atomic<std::uint64_t> spins{0};
    while (ownCpuSeconds() < cpuSeconds) spins.fetch_add(1, std::memory_order_relaxed);
    parent.send('b');
    for (;;) spins.fetch_add(1, std::memory_order_relaxed);
  });
  // A channel that closes early or sends any other byte makes the factory throw, and the
  // destructor of `child` then kills the child.
  if (child.channel().receive() != 'b') throw std::runtime_error("CPU burner did not start");
  return child;
}

ChildProcess ChildProcess::memoryGrower(std::size_t bytesPerStep) {
  return fork([bytesPerStep](ChildChannel& parent) {
    // Each 'g' maps bytesPerStep new bytes, writes all of them so the pages are really allocated,
    // and answers 'k'. The blocks are never unmapped. Any other byte or a closed channel ends the
    // child with 0, and a failed mmap or send ends it with 1.
    while (parent.receive() == 'g') {
      void* block = ::mmap(nullptr, bytesPerStep, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (block == MAP_FAILED) return 1;
      std::memset(block, 0x5a, bytesPerStep);
      if (!parent.send('k')) return 1;
    }
    return 0;
  });
}

// False when the send fails, when the child closes the channel, or when it answers with anything
// but 'k'.
bool ChildProcess::grow() { return channel_.send('g') && channel_.receive() == 'k'; }

void ChildProcess::signal(int signal) {
  // Skipped once the child is reaped (pid_ is -1), since its id may by then belong to another
  // process.
  if (pid_ > 0) ::kill(pid_, signal);
}

int ChildProcess::kill() {
  if (pid_ <= 0) return status_;
  ::kill(pid_, SIGKILL);
  return wait();
}

int ChildProcess::wait() {
  // Retries waitpid when a signal interrupts it. status_ keeps the raw wait status and pid_ -1
  // marks the child as reaped, so later calls return the same status.
  if (pid_ <= 0) return status_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = status;
  pid_ = -1;
  return status_;
}

std::optional<int> ChildProcess::waitFor(std::chrono::seconds timeout) {
  if (pid_ <= 0) return status_;
  // A pidfd becomes readable when the process exits: an event to wait for, not a deadline to poll against.
  const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidFd < 0) throw std::runtime_error("pidfd_open failed");
  pollfd exited{pidFd, POLLIN, 0};
  // poll takes milliseconds as an int: 5 s becomes 5000, and an interrupted poll starts over with
  // the full timeout.
  const auto milliseconds = static_cast<int>(std::chrono::milliseconds(timeout).count());
  int ready = 0;
  while ((ready = ::poll(&exited, 1, milliseconds)) < 0 && errno == EINTR) {
  }
  ::close(pidFd);
  // 0 means the time ran out, and the child is left running and unreaped; a poll error also gives
  // nullopt.
  if (ready <= 0) return std::nullopt;
  // The pidfd has reported the exit, so wait() reaps without blocking.
  return wait();
}

// Blocks until every write end of the pipe is closed, normally when the child exits.
std::string ChildProcess::output() { return readToEnd(outputFd_); }

std::string ChildProcess::errors() { return readToEnd(errorFd_); }

std::uint64_t ChildProcess::pendingSignals() const {
  // Once the child is reaped pid_ is -1, the file does not open, and the mask is 0.
  std::ifstream file("/proc/" + std::to_string(pid_) + "/status");
  std::uint64_t pending = 0;
  for (std::string line; std::getline(file, line);) {
    // The value after the 7-character tag is hexadecimal: "SigPnd:\t0000000000000200" gives 0x200,
    // which is bit 9, so signal 10. The process's own and the shared masks are ORed together.
    if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) pending |= std::stoull(line.substr(7), nullptr, 16);
  }
  return pending;
}

}  // namespace quelvaris::testing
