#include "Helper/HelperFrame.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <ctime>

#include "Foundation/Unicode.h"

namespace quelvaris::helper_frame {
namespace {

template <class Unsigned>
void appendBigEndian(std::string& out, Unsigned value) {
  for (int shift = (sizeof(Unsigned) - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xff));
  }
}

template <class Unsigned>
Unsigned readBigEndian(std::string_view bytes) {
  Unsigned value = 0;
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

std::optional<HelperOperation> operationFromByte(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  if (value < 1 || value > 4) return std::nullopt;
  return static_cast<HelperOperation>(value);
}

// Waits until `fd` is ready for `events` (or has hung up or failed, which the next transfer reports). False when
// `deadline` passes first, even if `fd` is ready by then, or when the wait fails.
bool awaitReady(int fd, short events, Deadline deadline) {
  pollfd watched{fd, events, 0};
  while (true) {
    const auto left = timeLeft(deadline);
    if (left == Deadline::duration::zero()) return false;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
    const int ready = ::ppoll(&watched, 1, &timeout, nullptr);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Moves `count` bytes through `transfer(done)`, a non-blocking recv or send of what is left after the first `done`
// bytes, waiting for `events` on `fd` before each call, so that the whole of it ends by `deadline` however the peer
// paces it. False on end of stream, an error or the deadline.
template <class Transfer>
bool transferAll(int fd, short events, std::size_t count, Deadline deadline, Transfer transfer) {
  std::size_t done = 0;
  while (done < count) {
    if (!awaitReady(fd, events, deadline)) return false;
    const ssize_t moved = transfer(done);
    if (moved > 0) {
      done += static_cast<std::size_t>(moved);
    } else if (moved == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      return false;
    }
  }
  return true;
}

// Reads exactly `count` bytes by `deadline`. False on end of stream, error or the deadline.
bool readExactly(int fd, char* buffer, std::size_t count, Deadline deadline) {
  return transferAll(fd, POLLIN, count, deadline,
                     [&](std::size_t done) { return ::recv(fd, buffer + done, count - done, MSG_DONTWAIT); });
}

}  // namespace

std::string frame(std::string_view body) {
  std::string out;
  out.reserve(4 + body.size());
  appendBigEndian(out, static_cast<std::uint32_t>(body.size()));
  out.append(body);
  return out;
}

std::string requestBody(const HelperRequest& request) {
  std::string body(1, static_cast<char>(request.operation));
  if (request.operation == HelperOperation::terminate) {
    appendBigEndian(body, static_cast<std::uint32_t>(request.pid));
    appendBigEndian(body, request.expectedStartAbsTime);
  }
  return body;
}

std::optional<HelperRequest> parseRequest(std::string_view body) {
  if (body.empty()) return std::nullopt;
  const auto operation = operationFromByte(body[0]);
  if (!operation) return std::nullopt;
  HelperRequest request{.operation = *operation};
  if (*operation != HelperOperation::terminate) {
    if (body.size() != 1) return std::nullopt;
    return request;
  }
  if (body.size() != kMaxRequestBody) return std::nullopt;
  request.pid = static_cast<std::int32_t>(readBigEndian<std::uint32_t>(body.substr(1, 4)));
  request.expectedStartAbsTime = readBigEndian<std::uint64_t>(body.substr(5, 8));
  return request;
}

std::string replyBody(const HelperReply& reply) {
  std::string body(1, static_cast<char>(reply.operation));
  switch (reply.operation) {
    case HelperOperation::sampleAll:
      body.push_back(reply.samplesJson ? 1 : 0);
      if (reply.samplesJson) body += *reply.samplesJson;
      break;
    case HelperOperation::terminate:
      appendBigEndian(body, static_cast<std::uint32_t>(reply.verdict));
      break;
    case HelperOperation::version:
      body += reply.version;
      break;
    case HelperOperation::restartForUpdate:
      body.push_back(reply.restarting ? 1 : 0);
      break;
  }
  return body;
}

std::optional<HelperReply> parseReply(std::string_view body) {
  if (body.empty()) return std::nullopt;
  const auto operation = operationFromByte(body[0]);
  if (!operation) return std::nullopt;
  const std::string_view payload = body.substr(1);
  HelperReply reply{.operation = *operation};
  switch (*operation) {
    case HelperOperation::sampleAll:
      if (payload.empty() || static_cast<unsigned char>(payload[0]) > 1) return std::nullopt;
      if (payload[0] == 1) {
        reply.samplesJson = std::string(payload.substr(1));
      } else if (payload.size() != 1) {
        return std::nullopt;
      }
      break;
    case HelperOperation::terminate:
      if (payload.size() != 4) return std::nullopt;
      reply.verdict = static_cast<std::int32_t>(readBigEndian<std::uint32_t>(payload));
      break;
    case HelperOperation::version:
      if (!unicode::isValidUtf8(payload)) return std::nullopt;
      reply.version = std::string(payload);
      break;
    case HelperOperation::restartForUpdate:
      if (payload.size() != 1 || static_cast<unsigned char>(payload[0]) > 1) return std::nullopt;
      reply.restarting = payload[0] == 1;
      break;
  }
  return reply;
}

Deadline::duration timeLeft(Deadline deadline) {
  const auto now = std::chrono::steady_clock::now();
  // Compared before subtracting: the distance from now back to a deadline long past does not fit a duration.
  return deadline > now ? deadline - now : Deadline::duration::zero();
}

std::optional<std::string> readFrame(int fd, std::uint32_t maxBody, Deadline deadline) {
  char prefix[4];
  if (!readExactly(fd, prefix, sizeof prefix, deadline)) return std::nullopt;
  const auto length = readBigEndian<std::uint32_t>(std::string_view(prefix, sizeof prefix));
  if (length == 0 || length > maxBody) return std::nullopt;
  std::string body(length, '\0');
  if (!readExactly(fd, body.data(), body.size(), deadline)) return std::nullopt;
  return body;
}

bool writeAll(int fd, std::string_view bytes, Deadline deadline) {
  return transferAll(fd, POLLOUT, bytes.size(), deadline, [&](std::size_t done) {
    return ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
  });
}

}  // namespace quelvaris::helper_frame
