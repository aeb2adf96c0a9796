#include "Helper/HelperClient.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Helper/HelperConstants.h"

namespace quelvaris {

HelperClient::HelperClient(const std::filesystem::path& socketPath, double replyTimeoutSeconds) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& path = socketPath.native();
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    throw HelperClientError(HelperClientError::Kind::unavailable, "helper socket path is empty or too long");
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) fail(HelperClientError::Kind::unavailable, std::string("socket: ") + std::strerror(errno));
  const double seconds = std::isfinite(replyTimeoutSeconds) && replyTimeoutSeconds > 0 ? replyTimeoutSeconds : 30;
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(seconds);
  timeout.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1e6);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  int result;
  do {
    result = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    fail(HelperClientError::Kind::unavailable, "cannot connect to " + path + ": " + std::strerror(errno));
  }
}

HelperClient::~HelperClient() {
  if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path HelperClient::socketPathFromEnvironment() {
  const char* path = std::getenv(std::string(HelperConstants::socketPathVariable).c_str());
  if (path != nullptr && *path != '\0') return path;
  return std::filesystem::path(HelperConstants::defaultSocketPath);
}

void HelperClient::fail(HelperClientError::Kind kind, const std::string& message) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  throw HelperClientError(kind, message);
}

HelperReply HelperClient::exchange(const HelperRequest& request) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) throw HelperClientError(HelperClientError::Kind::connectionClosed, "helper connection is closed");
  if (!helper_frame::writeAll(fd_, helper_frame::frame(helper_frame::requestBody(request)))) {
    fail(HelperClientError::Kind::connectionClosed, "helper connection closed while sending");
  }
  const auto body = helper_frame::readFrame(fd_, helper_frame::kMaxReplyBody);
  if (!body) fail(HelperClientError::Kind::connectionClosed, "helper connection closed without a reply");
  auto reply = helper_frame::parseReply(*body);
  if (!reply || reply->operation != request.operation) {
    fail(HelperClientError::Kind::malformedReply, "malformed reply from the helper");
  }
  return std::move(*reply);
}

std::optional<std::string> HelperClient::sampleAll() {
  return exchange({.operation = HelperOperation::sampleAll}).samplesJson;
}

std::int32_t HelperClient::terminate(std::int32_t pid, std::uint64_t expectedStartAbsTime) {
  return exchange({.operation = HelperOperation::terminate, .pid = pid, .expectedStartAbsTime = expectedStartAbsTime})
      .verdict;
}

std::string HelperClient::version() { return exchange({.operation = HelperOperation::version}).version; }

bool HelperClient::restartForUpdate() { return exchange({.operation = HelperOperation::restartForUpdate}).restarting; }

}  // namespace quelvaris
