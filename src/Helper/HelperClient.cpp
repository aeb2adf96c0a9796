#include "Helper/HelperClient.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Helper/HelperConstants.h"

namespace quelvaris {
namespace {

// The moment `limit` from now, or the deadline that never comes when the clock cannot count that far.
helper_frame::Deadline deadlineAfter(std::chrono::nanoseconds limit) {
  const auto now = std::chrono::steady_clock::now();
  return limit < helper_frame::Deadline::max() - now ? now + limit : helper_frame::Deadline::max();
}

}  // namespace

std::chrono::nanoseconds HelperClient::replyTimeout(double seconds) {
  constexpr double kDefaultSeconds = 30;
  using Count = std::chrono::nanoseconds::rep;
  if (!(seconds > 0)) seconds = kDefaultSeconds;
  const double count = seconds * 1e9;
  // Every double below 2^63 (the largest count, rounded) converts to a count exactly; 2^63 and above do not.
  if (count >= static_cast<double>(std::numeric_limits<Count>::max())) return std::chrono::nanoseconds::max();
  // A time below half a nanosecond rounds to none at all, which would fail every exchange before it starts.
  return std::chrono::nanoseconds(std::max<Count>(std::llround(count), 1));
}

HelperClient::HelperClient(const std::filesystem::path& socketPath, double replyTimeoutSeconds)
    : replyTimeout_(replyTimeout(replyTimeoutSeconds)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& path = socketPath.native();
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    throw HelperClientError(HelperClientError::Kind::unavailable, "helper socket path is empty or too long");
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) fail(HelperClientError::Kind::unavailable, std::string("socket: ") + std::strerror(errno));
  // A socket cannot be polled for room in a helper's backlog, so connect waits for it itself, bounded by the send
  // timeout. A signal ends that wait early (EINTR, with or without SA_RESTART), and so may the kernel's coarser
  // clock (EAGAIN): each attempt waits only for what is left of one deadline, which no signal moves. Every attempt
  // waits at least a microsecond, never zero, which the socket would take as no limit; so even a limit that has
  // run out before the first attempt lets a helper with room take the connection.
  const helper_frame::Deadline deadline = deadlineAfter(replyTimeout_);
  while (true) {
    if (deadline != helper_frame::Deadline::max()) {
      const auto microseconds = std::max(std::chrono::ceil<std::chrono::microseconds>(helper_frame::timeLeft(deadline)),
                                         std::chrono::microseconds(1))
                                    .count();
      const timeval timeout{static_cast<time_t>(microseconds / 1'000'000),
                            static_cast<suseconds_t>(microseconds % 1'000'000)};
      if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
        fail(HelperClientError::Kind::unavailable, std::string("SO_SNDTIMEO: ") + std::strerror(errno));
      }
    }
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return;
    if (errno != EINTR && errno != EAGAIN) {
      fail(HelperClientError::Kind::unavailable, "cannot connect to " + path + ": " + std::strerror(errno));
    }
    if (helper_frame::timeLeft(deadline) == helper_frame::Deadline::duration::zero()) {
      fail(HelperClientError::Kind::unavailable, "timed out connecting to " + path);
    }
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
  // One deadline for the whole exchange: a helper that trickles its reply cannot stretch the call past the limit.
  const helper_frame::Deadline deadline = deadlineAfter(replyTimeout_);
  if (!helper_frame::writeAll(fd_, helper_frame::frame(helper_frame::requestBody(request)), deadline)) {
    fail(HelperClientError::Kind::connectionClosed, "helper connection closed or timed out while sending");
  }
  const auto body = helper_frame::readFrame(fd_, helper_frame::kMaxReplyBody, deadline);
  if (!body) fail(HelperClientError::Kind::connectionClosed, "helper connection closed or timed out without a reply");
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
