#include "Helper/HelperClient.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Helper/HelperConstants.h"

namespace quelvaris {

timeval HelperClient::replyTimeout(double seconds) {
  constexpr double kDefaultSeconds = 30;
  constexpr time_t kMaxSeconds = std::numeric_limits<time_t>::max();
  if (!(seconds > 0)) seconds = kDefaultSeconds;
  // The largest double below 2^63 converts to time_t exactly; 2^63 itself (kMaxSeconds rounded) and above do not.
  if (seconds >= static_cast<double>(kMaxSeconds)) return timeval{kMaxSeconds, 999'999};
  const double whole = std::floor(seconds);
  timeval timeout{static_cast<time_t>(whole), static_cast<suseconds_t>(std::lround((seconds - whole) * 1e6))};
  // A fraction just below one second rounds to a whole second; a time below half a microsecond to none at all, which
  // the socket would take as no limit.
  if (timeout.tv_usec == 1'000'000) timeout = timeval{timeout.tv_sec + 1, 0};
  if (timeout.tv_sec == 0 && timeout.tv_usec == 0) timeout.tv_usec = 1;
  return timeout;
}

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
  const timeval timeout = replyTimeout(replyTimeoutSeconds);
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
