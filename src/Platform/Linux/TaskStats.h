#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quelvaris {

// The kernel's accounting of a whole process (thread group) over generic netlink ("TASKSTATS"). Unlike the
// per-thread counts of /proc, its sums keep what exited threads did. The kernel answers only callers that hold
// CAP_NET_ADMIN in the initial network namespace; a refused first request makes the reader unavailable for its
// life, so callers fall back to /proc at the cost of one request. One reader is used by one thread at a time.
//
// Requests go out many to one send and their answers come back many to one receive, since the per-message
// system call and netlink overhead costs more than the kernel's accounting itself.
class TaskStats {
 public:
  // `receiveBufferBytes` is asked of the socket for the answers of one send; answers the kernel cannot queue
  // there are asked for again one at a time, so a small buffer costs speed, never a value.
  explicit TaskStats(int receiveBufferBytes = 256 * 1024) : receiveBufferBytes_(receiveBufferBytes) {}
  ~TaskStats();
  TaskStats(const TaskStats&) = delete;
  TaskStats& operator=(const TaskStats&) = delete;

  // Voluntary context switches of every thread process `tgid` ever had, exited ones included; nullopt when the
  // facility is missing or refused, or the process is gone. Never blocks.
  std::optional<std::uint64_t> voluntarySwitches(std::int32_t tgid);

  // As voluntarySwitches(tgid) for each of `tgids`, in their order, asked for in one exchange per batch: a gone
  // process gives nullopt for itself alone. Never blocks.
  std::vector<std::optional<std::uint64_t>> voluntarySwitches(std::span<const std::int32_t> tgids);

 private:
  enum class State { untried, open, unavailable };

  // What the kernel said to one request: its attributes, or the refusal in `error` (0 when the answer came
  // malformed); `came` is false when the answer was lost, the receive buffer being full.
  struct Answer {
    bool came = false;
    std::optional<std::string_view> attributes;
    int error = 0;
  };

  // Requests per send: a batch's answers fit the default receive buffer of common kernels.
  static constexpr std::size_t kBatch = 64;
  // Room for one answer; the kernel's answer grows with its accounting version (about 600 bytes in 2025).
  static constexpr std::size_t kSlotBytes = 2048;

  bool start();
  // Sends one request per value of `values` (each `size` bytes under `attribute`) in one send and receives their
  // answers, in `values`' order, into answers_ (at most kBatch requests); the attribute views point into the
  // receive slots until the next exchange.
  void exchange(std::uint16_t family, std::uint8_t command, std::uint16_t attribute, const void* values,
                std::size_t size, std::size_t count);
  // Asks for the switches of `tgids` (at most kBatch) into `switches`, asking again one at a time for answers that
  // were lost; false when the reader became unavailable.
  bool ask(std::span<const std::int32_t> tgids, std::span<std::optional<std::uint64_t>> switches);

  int receiveBufferBytes_;
  State state_ = State::untried;
  int fd_ = -1;
  std::uint16_t family_ = 0;
  std::uint32_t sequence_ = 0;
  std::vector<char> requests_;
  std::vector<char> slots_;
  std::vector<Answer> answers_;
};

}  // namespace quelvaris
