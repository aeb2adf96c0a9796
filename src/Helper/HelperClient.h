#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "Helper/HelperFrame.h"
#include "Helper/QuelvarisHelperProtocol.h"

namespace quelvaris {

// Why a call to the helper failed.
class HelperClientError : public std::runtime_error {
 public:
  enum class Kind {
    // The helper's socket could not be reached.
    unavailable,
    // The helper closed the connection (it refused this peer or the request), or the reply did not come in time.
    connectionClosed,
    // The helper's reply broke the wire format.
    malformedReply,
  };
  HelperClientError(Kind kind, const std::string& message) : std::runtime_error(message), kind(kind) {}
  Kind kind;
};

// The host's side of the helper protocol: one connection to the helper's socket, requests answered in order.
// Calls from several threads are serialised. After a failed call the connection is closed and every later call
// fails with connectionClosed; make a new client to reconnect.
class HelperClient final : public QuelvarisHelperProtocol {
 public:
  // Connects to the helper listening at `socketPath`, waiting for room in a busy helper's backlog no longer than
  // replyTimeout(`replyTimeoutSeconds`) in all, however often signals interrupt the wait. A call whose exchange
  // (sending the request and receiving the whole reply) takes longer than that time fails. Throws HelperClientError
  // (unavailable).
  explicit HelperClient(const std::filesystem::path& socketPath, double replyTimeoutSeconds = 30);
  ~HelperClient() override;
  HelperClient(const HelperClient&) = delete;
  HelperClient& operator=(const HelperClient&) = delete;

  // The time limit of an exchange that stands for `seconds`: rounded to the nearest nanosecond but never to none, so
  // that any time above zero waits at least one, and capped at the longest time the clock can count (infinity
  // included), which stands for no limit. Zero, negative and NaN times, which would mean no wait at all, give the
  // default 30 seconds.
  static std::chrono::nanoseconds replyTimeout(double seconds);

  // $QUELVARIS_HELPER_SOCKET when set and not empty, else the default socket path.
  static std::filesystem::path socketPathFromEnvironment();

  // Each throws HelperClientError when the exchange fails.
  std::optional<std::string> sampleAll() override;
  std::int32_t terminate(std::int32_t pid, std::uint64_t expectedStartAbsTime) override;
  std::string version() override;
  bool restartForUpdate() override;

 private:
  HelperReply exchange(const HelperRequest& request);
  // Closes the connection and throws.
  [[noreturn]] void fail(HelperClientError::Kind kind, const std::string& message);

  std::chrono::nanoseconds replyTimeout_;
  std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace quelvaris
