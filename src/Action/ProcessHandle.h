#pragma once

#include <cstdint>
#include <optional>

#include "Helper/TerminationVerdict.h"

namespace quelvaris {

// A handle bound to one process: a pidfd, so a signal sent through it never reaches a later process that reuses
// the id. Where the kernel has no pidfds it falls back to the bare id. Open the handle first, then check that the
// process is still the one meant (its start time), then signal: a process that exits in between is then never
// confused with its id's next holder.
class ProcessHandle {
 public:
  // Binds to the process that holds `pid` now. Ids of 0 and below are never bound: signalling them would reach a
  // whole process group or every process. Neither is the id of a thread other than its process's first one: it
  // names no process, so the handle treats it as gone.
  explicit ProcessHandle(std::int32_t pid);
  ~ProcessHandle();
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  // False when no process held the id when the handle was opened.
  bool exists() const { return state_ != State::gone; }

  // The start time, in machine-clock ticks, of the process that holds the id now; nullopt when the handle is not
  // bound or the process's usage cannot be read. Equal to the caller's expected start time only when the handle is
  // bound to the process the caller means.
  std::optional<std::uint64_t> liveStartAbsTime() const;

  // Sends `signal` to the bound process. allowed when it was delivered; notPermitted when the system refused it
  // (EPERM); noSuchProcess when the process is gone (ESRCH, or never bound); unsupported for any other failure,
  // including a handle that could not be opened for lack of resources.
  TerminationVerdict send(int signal) const;

 private:
  enum class State { bound, bareId, gone, unavailable };
  std::int32_t pid_;
  State state_ = State::gone;
  int fd_ = -1;
};

}  // namespace quelvaris
