#include "Action/ProcessHandle.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "Platform/Linux/ProcFS.h"

namespace quelvaris {

ProcessHandle::ProcessHandle(std::int32_t pid) : pid_(pid) {
  if (pid <= 0) return;
  // A thread id names no process: pidfd_open refuses it, and kill() would signal the whole process it belongs to.
  if (auto leader = ProcFS().threadGroupId(pid); leader && *leader != pid) return;
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd >= 0) {
    fd_ = static_cast<int>(fd);
    state_ = State::bound;
  } else if (errno == ENOSYS) {
    state_ = State::bareId;
  } else if (errno == ESRCH) {
    state_ = State::gone;
  } else {
    state_ = State::unavailable;
  }
}

ProcessHandle::~ProcessHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::uint64_t> ProcessHandle::liveStartAbsTime() const {
  if (state_ == State::gone) return std::nullopt;
  // The stat file alone decides whether a process's usage is readable, and it holds the start time.
  return ProcFS().startAbsTime(pid_);
}

TerminationVerdict ProcessHandle::send(int signal) const {
  long result = -1;
  switch (state_) {
    case State::gone:
      return TerminationVerdict::noSuchProcess;
    case State::unavailable:
      return TerminationVerdict::unsupported;
    case State::bound:
      result = ::syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0);
      break;
    case State::bareId:
      result = ::kill(static_cast<pid_t>(pid_), signal);
      break;
  }
  if (result == 0) return TerminationVerdict::allowed;
  switch (errno) {
    case EPERM:
      return TerminationVerdict::notPermitted;
    case ESRCH:
      return TerminationVerdict::noSuchProcess;
    default:
      return TerminationVerdict::unsupported;
  }
}

}  // namespace quelvaris
