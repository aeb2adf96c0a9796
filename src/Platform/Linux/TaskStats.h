#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quelvaris {

// The kernel's accounting of a whole process (thread group) over generic netlink ("TASKSTATS"). Unlike the
// per-thread counts of /proc, its sums keep what exited threads did. The kernel answers only callers that hold
// CAP_NET_ADMIN in the initial network namespace; a refused first request makes the reader unavailable for its
// life, so callers fall back to /proc at the cost of one request. One reader is used by one thread at a time.
class TaskStats {
 public:
  TaskStats() = default;
  ~TaskStats();
  TaskStats(const TaskStats&) = delete;
  TaskStats& operator=(const TaskStats&) = delete;

  // Voluntary context switches of every thread process `tgid` ever had, exited ones included; nullopt when the
  // facility is missing or refused, or the process is gone. Never blocks.
  std::optional<std::uint64_t> voluntarySwitches(std::int32_t tgid);

 private:
  enum class State { untried, open, unavailable };

  bool start();
  // Sends one request with one attribute and receives the answer into buffer_: the answer's attributes, or
  // nullopt with `error` set to the kernel's refusal (0 when no answer came).
  std::optional<std::string_view> exchange(std::uint16_t family, std::uint8_t command, std::uint16_t attribute,
                                           const void* value, std::size_t size, int& error);

  State state_ = State::untried;
  int fd_ = -1;
  std::uint16_t family_ = 0;
  std::uint32_t sequence_ = 0;
  std::vector<char> buffer_;
};

}  // namespace quelvaris
