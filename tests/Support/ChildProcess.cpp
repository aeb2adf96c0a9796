#include "Support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace quelvaris::testing {

namespace {

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

double ownCpuSeconds() {
  timespec time{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

}  // namespace

bool ChildChannel::send(char byte) const {
  for (;;) {
    ssize_t written = ::send(fd_, &byte, 1, MSG_NOSIGNAL);
    if (written == 1) return true;
    if (written < 0 && errno == EINTR) continue;
    return false;
  }
}

std::optional<char> ChildChannel::receive() const {
  char byte = 0;
  for (;;) {
    ssize_t got = ::recv(fd_, &byte, 1, 0);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

ChildProcess::ChildProcess(pid_t pid, int fd) : pid_(pid), fd_(fd), channel_(fd) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), fd_(std::exchange(other.fd_, -1)), status_(other.status_), channel_(fd_) {
  other.channel_ = ChildChannel(-1);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0) kill();
    closeChannel();
    pid_ = std::exchange(other.pid_, -1);
    fd_ = std::exchange(other.fd_, -1);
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
  channel_ = ChildChannel(-1);
}

ChildProcess ChildProcess::fork(std::function<int(ChildChannel& parent)> body) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair failed");
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::close(ends[0]);
    ChildChannel channel(ends[1]);
    ::_exit(body(channel));
  }
  ::close(ends[1]);
  return ChildProcess(pid, ends[0]);
}

ChildProcess ChildProcess::exec(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::invalid_argument("exec needs a program");
  // Everything the child touches is prepared before the fork.
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  ChildProcess child = fork([&arguments](ChildChannel& parent) {
    ::execv(arguments[0], arguments.data());
    int error = errno;
    parent.send(static_cast<char>(error == 0 ? 1 : error));
    return 127;
  });
  // The exec closes the child's ends (close-on-exec), so end of file here means the program is running.
  if (auto error = child.channel().receive()) {
    child.wait();
    throw std::runtime_error("exec " + argv[0] + " failed: " + std::strerror(static_cast<unsigned char>(*error)));
  }
  return child;
}

ChildProcess ChildProcess::sleeper() { return exec({"/bin/sleep", "3600"}); }

ChildProcess ChildProcess::cpuBurner(double cpuSeconds) {
  ChildProcess child = fork([cpuSeconds](ChildChannel& parent) -> int {
    // The atomic keeps the optimiser from removing the loops.
    std::atomic<std::uint64_t> spins{0};
    while (ownCpuSeconds() < cpuSeconds) spins.fetch_add(1, std::memory_order_relaxed);
    parent.send('b');
    for (;;) spins.fetch_add(1, std::memory_order_relaxed);
  });
  if (child.channel().receive() != 'b') throw std::runtime_error("CPU burner did not start");
  return child;
}

ChildProcess ChildProcess::memoryGrower(std::size_t bytesPerStep) {
  return fork([bytesPerStep](ChildChannel& parent) {
    while (parent.receive() == 'g') {
      void* block = ::mmap(nullptr, bytesPerStep, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (block == MAP_FAILED) return 1;
      std::memset(block, 0x5a, bytesPerStep);
      if (!parent.send('k')) return 1;
    }
    return 0;
  });
}

bool ChildProcess::grow() { return channel_.send('g') && channel_.receive() == 'k'; }

void ChildProcess::signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

int ChildProcess::kill() {
  if (pid_ <= 0) return status_;
  ::kill(pid_, SIGKILL);
  return wait();
}

int ChildProcess::wait() {
  if (pid_ <= 0) return status_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = status;
  pid_ = -1;
  return status_;
}

}  // namespace quelvaris::testing
