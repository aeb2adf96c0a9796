#include "Helper/HelperFrame.h"

#include <sys/socket.h>

#include <cerrno>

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

// Reads exactly `count` bytes. False on end of stream or error.
bool readExactly(int fd, char* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::recv(fd, buffer + done, count - done, 0);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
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

std::optional<std::string> readFrame(int fd, std::uint32_t maxBody) {
  char prefix[4];
  if (!readExactly(fd, prefix, sizeof prefix)) return std::nullopt;
  const auto length = readBigEndian<std::uint32_t>(std::string_view(prefix, sizeof prefix));
  if (length == 0 || length > maxBody) return std::nullopt;
  std::string body(length, '\0');
  if (!readExactly(fd, body.data(), body.size())) return std::nullopt;
  return body;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace quelvaris::helper_frame
