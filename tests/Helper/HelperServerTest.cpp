#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <system_error>
#include <mutex>
#include <thread>
#include <vector>

#include "Helper/HelperClient.h"
#include "Helper/HelperFrame.h"
#include "Helper/HelperServer.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

using namespace std::string_literals;

// Answers from fixed values and remembers the terminate requests.
class FakeService final : public QuelvarisHelperProtocol {
 public:
  std::optional<std::string> sampleAll() override { return samples; }
  std::int32_t terminate(std::int32_t pid, std::uint64_t expected) override {
    std::lock_guard lock(mutex);
    terminations.emplace_back(pid, expected);
    return pid % 7;
  }
  std::string version() override { return "9.9.9"; }
  bool restartForUpdate() override { return true; }

  std::optional<std::string> samples = "[]";
  std::mutex mutex;
  std::vector<std::pair<std::int32_t, std::uint64_t>> terminations;
};

int connectTo(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  return fd;
}

// Sends `bytes` (then ends the sending side when `endSending`), and reads until the helper closes the connection.
// Returns what came back; a reset counts as closed, as the helper may close while the request is still unread.
std::string exchangeRaw(const std::filesystem::path& path, const std::string& bytes, bool endSending) {
  const int fd = connectTo(path);
  helper_frame::writeAll(fd, bytes);
  if (endSending) ::shutdown(fd, SHUT_WR);
  std::string received;
  char buffer[256];
  while (true) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      EXPECT_TRUE(got == 0 || errno == ECONNRESET) << std::strerror(errno);
      break;
    }
    received.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return received;
}

class HelperServerTest : public ::testing::Test {
 protected:
  void start(PeerAdmission::Policy policy,
             HelperServer::ThreadStarter startThread = HelperServer::startDetachedThread) {
    server_.emplace(HelperServer::bindListeningSocket(socketPath), service, PeerAdmission(std::move(policy)),
                    std::move(startThread));
    thread_ = std::thread([this] { server_->run(); });
  }
  // Admits this test program, as it runs.
  static PeerAdmission::Policy ownPolicy() {
    return {.allowedBinary = std::filesystem::canonical("/proc/self/exe"),
            .clientGroup = ::getegid(),
            .allowedUIDs = std::nullopt};
  }
  void start() { start(ownPolicy()); }

  void TearDown() override {
    if (server_) {
      server_->stop();
      thread_.join();
      server_.reset();
    }
  }

  testing::TempDir dir;
  std::filesystem::path socketPath = dir / "helper.sock";
  FakeService service;

 private:
  std::optional<HelperServer> server_;
  std::thread thread_;
};

TEST_F(HelperServerTest, AnswersEachOperationInOrderOnOneConnection) {
  start();
  HelperClient client(socketPath);
  EXPECT_EQ(client.version(), "9.9.9");
  EXPECT_EQ(client.sampleAll(), "[]");
  service.samples = std::nullopt;
  EXPECT_EQ(client.sampleAll(), std::nullopt);
  EXPECT_EQ(client.terminate(-9, UINT64_MAX), -2);
  EXPECT_EQ(client.terminate(4000, 17), 3);
  EXPECT_TRUE(client.restartForUpdate());
  EXPECT_EQ(service.terminations, (std::vector<std::pair<std::int32_t, std::uint64_t>>{{-9, UINT64_MAX}, {4000, 17}}));
}

TEST_F(HelperServerTest, ServesConnectionsAtTheSameTime) {
  start();
  HelperClient first(socketPath);
  HelperClient second(socketPath);
  // The first connection stays open and idle while the second is answered.
  EXPECT_EQ(second.version(), "9.9.9");
  EXPECT_EQ(first.version(), "9.9.9");
}

TEST_F(HelperServerTest, ABadFrameClosesOnlyItsConnection) {
  start();
  const std::string version = helper_frame::frame("\x03");
  struct Case {
    const char* what;
    std::string bytes;
    bool endSending;
    std::string expected;
  };
  for (const auto& c : {
           Case{"truncated body", "\x00\x00\x00\x0d\x02\x00\x00\x00"s, true, ""},
           Case{"truncated length", "\x00\x00"s, true, ""},
           Case{"oversized", "\x00\x00\x00\x0e"s + std::string(14, '\x02'), false, ""},
           Case{"huge length", "\xff\xff\xff\xff"s, false, ""},
           Case{"zero length", "\x00\x00\x00\x00"s, false, ""},
           Case{"unknown operation", helper_frame::frame("\x09"), false, ""},
           Case{"operation zero", helper_frame::frame("\x00"s), false, ""},
           Case{"version with an argument", helper_frame::frame("\x03\x01"), false, ""},
           Case{"terminate too short", helper_frame::frame("\x02\x00\x00\x00\x05"s), false, ""},
           Case{"good then bad", version + helper_frame::frame("\x07"), false,
                helper_frame::frame(
                    helper_frame::replyBody({.operation = HelperOperation::version, .version = "9.9.9"}))},
       }) {
    EXPECT_EQ(exchangeRaw(socketPath, c.bytes, c.endSending), c.expected) << c.what;
    HelperClient other(socketPath);
    EXPECT_EQ(other.version(), "9.9.9") << c.what;
  }
  EXPECT_TRUE(service.terminations.empty());
}

TEST_F(HelperServerTest, RefusedPeersAreClosedWithoutAByte) {
  const auto self = std::filesystem::canonical("/proc/self/exe");
  const auto copy = dir / "copy-of-self";
  std::filesystem::copy_file(self, copy);
  struct Case {
    const char* what;
    PeerAdmission::Policy policy;
  };
  const gid_t group = ::getegid();
  for (const auto& c : {
           Case{"uid not allowed",
                {.allowedBinary = self, .clientGroup = group, .allowedUIDs = std::set<std::uint32_t>{::getuid() + 1}}},
           Case{"empty uid set", {.allowedBinary = self, .clientGroup = group, .allowedUIDs = std::set<std::uint32_t>{}}},
           Case{"another group", {.allowedBinary = self, .clientGroup = group + 1, .allowedUIDs = std::nullopt}},
           Case{"unknown group", {.allowedBinary = self, .clientGroup = std::nullopt, .allowedUIDs = std::nullopt}},
           Case{"another file with the same bytes",
                {.allowedBinary = copy, .clientGroup = group, .allowedUIDs = std::nullopt}},
           Case{"missing binary", {.allowedBinary = dir / "missing", .clientGroup = group, .allowedUIDs = std::nullopt}},
       }) {
    start(c.policy);
    // Reading without sending: a clean end of stream, not a byte.
    EXPECT_EQ(exchangeRaw(socketPath, "", false), "") << c.what;
    EXPECT_EQ(exchangeRaw(socketPath, helper_frame::frame("\x03"), false), "") << c.what;
    HelperClient client(socketPath);
    try {
      client.version();
      ADD_FAILURE() << c.what << ": answered";
    } catch (const HelperClientError& error) {
      EXPECT_EQ(error.kind, HelperClientError::Kind::connectionClosed) << c.what;
    }
    TearDown();
  }
  start({.allowedBinary = self, .clientGroup = group, .allowedUIDs = std::set<std::uint32_t>{::getuid()}});
  EXPECT_EQ(HelperClient(socketPath).version(), "9.9.9");
}

TEST_F(HelperServerTest, AConnectionThatGetsNoThreadIsClosedAndServingGoesOn) {
  std::atomic<int> refusals = 2;
  start(ownPolicy(), [&refusals](std::function<void()> work) {
    if (refusals.fetch_sub(1) > 0) throw std::system_error(EAGAIN, std::generic_category(), "thread limit");
    HelperServer::startDetachedThread(std::move(work));
  });
  EXPECT_EQ(exchangeRaw(socketPath, helper_frame::frame("\x03"), false), "");
  EXPECT_EQ(exchangeRaw(socketPath, "", false), "");
  EXPECT_EQ(HelperClient(socketPath).version(), "9.9.9");
  // TearDown's stop() returns: no connection is left waiting for a thread that never started.
}

TEST_F(HelperServerTest, StopEndsOpenConnections) {
  start();
  HelperClient client(socketPath);
  EXPECT_EQ(client.version(), "9.9.9");
  TearDown();
  EXPECT_THROW(client.version(), HelperClientError);
}

TEST(HelperServerSocket, ReplacesAStaleSocketButNotALiveOne) {
  testing::TempDir dir;
  const auto path = dir / "helper.sock";
  const int first = HelperServer::bindListeningSocket(path, 0600);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_THROW(HelperServer::bindListeningSocket(path), std::system_error);
  ::close(first);
  // The file is left behind with nobody listening: the next helper takes the path over.
  ASSERT_TRUE(std::filesystem::exists(path));
  const int second = HelperServer::bindListeningSocket(path);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::group_write);
  ::close(second);
}

TEST(HelperClient, ReportsAnUnreachableHelper) {
  testing::TempDir dir;
  try {
    HelperClient client(dir / "nobody-listens.sock");
    ADD_FAILURE() << "connected";
  } catch (const HelperClientError& error) {
    EXPECT_EQ(error.kind, HelperClientError::Kind::unavailable);
  }
}

TEST(HelperClient, ReplyTimeoutBecomesATimeLimitThatIsNeverNone) {
  using std::chrono::nanoseconds;
  constexpr nanoseconds kNoLimit = nanoseconds::max();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    double seconds;
    nanoseconds limit;
  };
  for (const auto& c : {
           Case{"whole seconds", 30, nanoseconds(30'000'000'000)},
           Case{"a fraction", 1.5, nanoseconds(1'500'000'000)},
           Case{"a fraction not exact in binary", 1.1, nanoseconds(1'100'000'000)},
           Case{"one nanosecond", 1e-9, nanoseconds(1)},
           Case{"below a nanosecond", 1e-10, nanoseconds(1)},
           Case{"the smallest double", 5e-324, nanoseconds(1)},
           Case{"just below a second", 0.9999999999, nanoseconds(1'000'000'000)},
           Case{"far but countable", 9.2e9, nanoseconds(9'200'000'000'000'000'000)},
           Case{"beyond what the clock counts", 9.3e9, kNoLimit},
           Case{"the largest double", std::numeric_limits<double>::max(), kNoLimit},
           Case{"infinity", infinity, kNoLimit},
           Case{"zero", 0, nanoseconds(30'000'000'000)},
           Case{"negative zero", -0.0, nanoseconds(30'000'000'000)},
           Case{"negative", -1, nanoseconds(30'000'000'000)},
           Case{"negative infinity", -infinity, nanoseconds(30'000'000'000)},
           Case{"NaN", nan, nanoseconds(30'000'000'000)},
       }) {
    EXPECT_EQ(HelperClient::replyTimeout(c.seconds).count(), c.limit.count()) << c.what;
  }
}

// Plays a helper that answers the first request with `reply` one byte at a time: each byte once the client has taken
// the one before and `pause` has passed since that one went out, so the client can never be more than a byte behind.
// Stops as soon as the client closes the connection. Returns how many bytes it sent.
std::size_t trickleReply(int listener, const std::string& reply, std::chrono::milliseconds pause) {
  const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  helper_frame::readFrame(connection, helper_frame::kMaxRequestBody);
  std::size_t sent = 0;
  auto nextByte = std::chrono::steady_clock::now();
  while (sent < reply.size()) {
    // The client sends nothing more, so the connection turns readable only when the client closes it.
    pollfd watched{connection, POLLIN, 0};
    if (::poll(&watched, 1, 1) != 0) break;
    int untaken = 0;
    if (::ioctl(connection, SIOCOUTQ, &untaken) != 0) break;
    if (untaken > 0 || std::chrono::steady_clock::now() < nextByte) continue;
    if (::send(connection, &reply[sent], 1, MSG_NOSIGNAL) != 1) break;
    ++sent;
    nextByte = std::chrono::steady_clock::now() + pause;
  }
  ::close(connection);
  return sent;
}

TEST(HelperClient, TheReplyTimeoutBoundsTheWholeReplyNotEachRead) {
  const std::string reply =
      helper_frame::frame(helper_frame::replyBody({.operation = HelperOperation::version, .version = "9.9.9"}));
  struct Case {
    const char* what;
    double replyTimeoutSeconds;
    std::chrono::milliseconds pause;
    bool answered;
  };
  for (const auto& c : {
           // Every byte comes well within the limit, the whole reply only long after it: at most four of its ten
           // bytes can go out before the deadline, since the client never reads a byte past it.
           Case{"a trickle longer than the limit", 0.05, std::chrono::milliseconds(20), false},
           Case{"pieces within the limit", 30, std::chrono::milliseconds(0), true},
       }) {
    testing::TempDir dir;
    const int listener = HelperServer::bindListeningSocket(dir / "trickle.sock");
    std::size_t sent = 0;
    std::thread helper([&] { sent = trickleReply(listener, reply, c.pause); });
    HelperClient client(dir / "trickle.sock", c.replyTimeoutSeconds);
    try {
      EXPECT_EQ(client.version(), "9.9.9") << c.what;
      EXPECT_TRUE(c.answered) << c.what << ": answered after the whole trickle";
    } catch (const HelperClientError& error) {
      EXPECT_FALSE(c.answered) << c.what << ": " << error.what();
      EXPECT_EQ(error.kind, HelperClientError::Kind::connectionClosed) << c.what;
      // The failed call closed the connection, which ends the trickle.
    }
    helper.join();
    ::close(listener);
    if (c.answered) {
      EXPECT_EQ(sent, reply.size()) << c.what;
    } else {
      EXPECT_LT(sent, reply.size()) << c.what;
    }
  }
}

// A helper's socket whose backlog is full: it listens with a backlog of none, which still holds one connection, and
// holds that one without accepting it. The next connection waits for room that never comes.
class FullHelperSocket {
 public:
  explicit FullHelperSocket(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 0), 0);
    first_ = connectTo(path);
  }
  ~FullHelperSocket() {
    ::close(first_);
    ::close(listener_);
  }
  FullHelperSocket(const FullHelperSocket&) = delete;
  FullHelperSocket& operator=(const FullHelperSocket&) = delete;

 private:
  int listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int first_ = -1;
};

TEST(HelperClient, AHelperThatAcceptsNobodyFailsTheConnectInTime) {
  testing::TempDir dir;
  const FullHelperSocket full(dir / "full.sock");
  try {
    HelperClient client(dir / "full.sock", 0.05);
    ADD_FAILURE() << "connected";
  } catch (const HelperClientError& error) {
    EXPECT_EQ(error.kind, HelperClientError::Kind::unavailable);
  }
}

// Interrupts the thread that makes it with SIGALRM, caught by a handler that does nothing, about every millisecond
// until stopped: a host with an interval timer, child processes or a profiler. After `limit` signals it stops on its
// own, so that a wait the signals keep alive ends and shows as a failure instead of a hang.
class SignalStorm {
 public:
  SignalStorm(int handlerFlags, int limit) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    action.sa_flags = handlerFlags;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, &previous_);
    thread_ = std::thread([this, target = ::pthread_self(), limit] {
      for (int sent = 0; !stopped_; ++sent) {
        if (sent == limit) {
          exhausted_ = true;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::pthread_kill(target, SIGALRM);
      }
    });
  }
  ~SignalStorm() {
    stop();
    ::sigaction(SIGALRM, &previous_, nullptr);
  }
  SignalStorm(const SignalStorm&) = delete;
  SignalStorm& operator=(const SignalStorm&) = delete;

  // Ends the storm. True when it ran out of signals before.
  bool stop() {
    stopped_ = true;
    if (thread_.joinable()) thread_.join();
    return exhausted_;
  }

 private:
  struct sigaction previous_ {};
  std::atomic<bool> stopped_ = false;
  std::atomic<bool> exhausted_ = false;
  std::thread thread_;
};

TEST(HelperClient, SignalsDoNotStretchTheConnectPastItsLimit) {
  for (const int flags : {0, SA_RESTART}) {
    testing::TempDir dir;
    const FullHelperSocket full(dir / "full.sock");
    // A signal about every millisecond against a limit of a tenth of a second; twenty thousand of them last two
    // hundred times the limit at the least.
    SignalStorm storm(flags, 20'000);
    try {
      HelperClient client(dir / "full.sock", 0.1);
      ADD_FAILURE() << "connected, SA_RESTART " << (flags != 0);
    } catch (const HelperClientError& error) {
      EXPECT_EQ(error.kind, HelperClientError::Kind::unavailable) << error.what();
    }
    EXPECT_FALSE(storm.stop()) << "the connect still waited after every signal, SA_RESTART " << (flags != 0);
  }
}

TEST(HelperClient, ATinyReplyTimeoutStillEndsTheWait) {
  testing::TempDir dir;
  // The helper's socket takes the connection into its backlog and never answers.
  const int listener = HelperServer::bindListeningSocket(dir / "silent.sock");
  HelperClient client(dir / "silent.sock", 1e-7);
  try {
    client.version();
    ADD_FAILURE() << "answered";
  } catch (const HelperClientError& error) {
    EXPECT_EQ(error.kind, HelperClientError::Kind::connectionClosed);
  }
  ::close(listener);
}

TEST(HelperClient, RefusesMalformedReplies) {
  struct Case {
    const char* what;
    std::string reply;
    HelperClientError::Kind kind;
  };
  for (const auto& c : {
           Case{"another operation echoed",
                helper_frame::frame("\x03"
                                    "0.1.7"),
                HelperClientError::Kind::malformedReply},
           Case{"short verdict", helper_frame::frame("\x02\x00\x01"s), HelperClientError::Kind::malformedReply},
           Case{"empty frame", "\x00\x00\x00\x00"s, HelperClientError::Kind::connectionClosed},
           Case{"cut short", "\x00\x00\x00\x05\x02"s, HelperClientError::Kind::connectionClosed},
       }) {
    testing::TempDir dir;
    const int listener = HelperServer::bindListeningSocket(dir / "fake.sock");
    std::thread fake([&] {
      const int connection = ::accept(listener, nullptr, nullptr);
      helper_frame::readFrame(connection, helper_frame::kMaxRequestBody);
      helper_frame::writeAll(connection, c.reply);
      ::close(connection);
    });
    HelperClient client(dir / "fake.sock");
    try {
      client.terminate(100, 1);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const HelperClientError& error) {
      EXPECT_EQ(error.kind, c.kind) << c.what;
    }
    fake.join();
    ::close(listener);
    // The connection is not reused after a failure.
    EXPECT_THROW(client.version(), HelperClientError) << c.what;
  }
}

}  // namespace
}  // namespace quelvaris
