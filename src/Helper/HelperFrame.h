#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Helper/QuelvarisHelperProtocol.h"

// The helper's wire format. Every message is a frame: a big-endian u32 body length, then the body. A request body
// is the operation byte and its arguments (terminate: big-endian i32 pid and u64 expected start time); a reply body
// echoes the operation byte, then its payload (sampleAll: u8 present + the JSON bytes when present; terminate:
// big-endian i32 verdict; version: UTF-8 text; restartForUpdate: u8 1).
namespace quelvaris {

struct HelperRequest {
  HelperOperation operation = HelperOperation::version;
  // Arguments of terminate; zero for every other operation.
  std::int32_t pid = 0;
  std::uint64_t expectedStartAbsTime = 0;

  friend bool operator==(const HelperRequest&, const HelperRequest&) = default;
};

// The answer to one request; only the field of its operation is meaningful.
struct HelperReply {
  HelperOperation operation = HelperOperation::version;
  std::optional<std::string> samplesJson{};  // sampleAll
  std::int32_t verdict = 0;                  // terminate
  std::string version{};                     // version
  bool restarting = false;                   // restartForUpdate

  friend bool operator==(const HelperReply&, const HelperReply&) = default;
};

namespace helper_frame {

// The largest request body (terminate: 1 + 4 + 8 bytes). A longer request is malformed.
inline constexpr std::uint32_t kMaxRequestBody = 13;
// The largest reply body a client accepts (a sample of every process stays far below it).
inline constexpr std::uint32_t kMaxReplyBody = 256u << 20;

// `body` with its length prefix.
std::string frame(std::string_view body);

std::string requestBody(const HelperRequest& request);
// The request in `body`; nullopt when the operation is unknown or the length is not exactly the operation's.
std::optional<HelperRequest> parseRequest(std::string_view body);

std::string replyBody(const HelperReply& reply);
// The reply in `body`; nullopt when it is malformed (unknown operation, wrong payload size, a presence or boolean
// byte other than 0 or 1, version text that is not UTF-8).
std::optional<HelperReply> parseReply(std::string_view body);

// The moment by which a read or write must be done; Deadline::max() never comes, and any moment already past, down
// to Deadline::min(), has come.
using Deadline = std::chrono::steady_clock::time_point;

// The time from now until `deadline`; zero once it has come, whatever its value.
Deadline::duration timeLeft(Deadline deadline);

// Reads one frame's body from the stream socket `fd`, the whole frame by `deadline`. nullopt on end of stream, a read
// error, a frame cut short, a declared length of 0 or above `maxBody` (the body is then not read), or when the
// deadline passes before the last byte is read (bytes already waiting are not read after it either).
std::optional<std::string> readFrame(int fd, std::uint32_t maxBody, Deadline deadline = Deadline::max());
// Writes all of `bytes` to the stream socket `fd` by `deadline`, without raising SIGPIPE. False on any error and when
// the deadline passes first.
bool writeAll(int fd, std::string_view bytes, Deadline deadline = Deadline::max());

}  // namespace helper_frame
}  // namespace quelvaris
