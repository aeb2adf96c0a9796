/*
 * Runs the helper's accept loop and its per-connection request loops over a Unix stream socket,
 * and creates that socket. run() polls the listening socket together with an eventfd. stop()
 * writes to that eventfd, shuts down every registered connection and waits on idle_ until each
 * connection thread has called release(). Each accepted descriptor enters connections_ under
 * mutex_ before its thread starts, so stop() cannot miss it, and release() is the one place that
 * closes and forgets it. serve() reads one framed request, answers it through the service and
 * writes the framed reply before reading the next.
 */
#include "Helper/HelperServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "Helper/HelperConstants.h"
#include "Helper/HelperFrame.h"

namespace quelvaris {
namespace {

// Reads errno at the throw, so it must come straight after the failing call, before anything else
// can change errno.
[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Echoes the request's operation so that replyBody writes the same operation byte; only that
// operation's field is filled, and an exception from the service propagates to serve().
HelperReply answer(QuelvarisHelperProtocol& service, const HelperRequest& request) {
  HelperReply reply{.operation = request.operation};
  switch (request.operation) {
    case HelperOperation::sampleAll:
      reply.samplesJson = service.sampleAll();
      break;
    case HelperOperation::terminate:
      reply.verdict = service.terminate(request.pid, request.expectedStartAbsTime);
      break;
    case HelperOperation::version:
      reply.version = service.version();
      break;
    case HelperOperation::restartForUpdate:
      reply.restarting = service.restartForUpdate();
      break;
  }
  return reply;
}

sockaddr_un addressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // sun_path must also hold the terminating NUL: with a 108-byte sun_path, a 107-byte path fits
  // and a 108-byte one is refused.
  if (text.empty() || text.size() >= sizeof address.sun_path) {
    throw std::system_error(ENAMETOOLONG, std::generic_category(), "helper socket path");
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// True when a process accepts connections on the socket file at `address`.
bool answers(const sockaddr_un& address) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  // A refused connect, as on a socket file whose process has gone, counts as not answering.
  const bool connected = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return connected;
}

}  // namespace

HelperServer::HelperServer(int listenFd, QuelvarisHelperProtocol& service, PeerAdmission admission,
                           ThreadStarter startThread)
    : listenFd_(listenFd),
      wakeFd_(::eventfd(0, EFD_CLOEXEC)),
      service_(service),
      admission_(std::move(admission)),
      startThread_(std::move(startThread)) {
  // The constructor has taken over listenFd, and no destructor runs when it throws, so it closes
  // that descriptor itself.
  if (wakeFd_ < 0) {
    ::close(listenFd_);
    throwErrno("eventfd");
  }
}

HelperServer::~HelperServer() {
  stop();
  ::close(wakeFd_);
  ::close(listenFd_);
}

void HelperServer::run() {
  pollfd watched[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  // Out of descriptors, memory or threads: wait a little (or for stop) instead of spinning on pending connections.
  const auto backOff = [&watched] { ::poll(&watched[1], 1, 100); };
  while (true) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Only stop() writes the wake descriptor, and any event on it ends the loop before another
    // connection is accepted.
    if (watched[1].revents != 0) return;
    if (watched[0].revents == 0) continue;
    const int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      // Other accept failures, such as a peer that gave up before being accepted, just retry at
      // once.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) backOff();
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      // Checked under the lock that stop() takes, so a connection accepted after stop() has shut
      // the set down is closed here instead of waiting forever.
      if (stopping_) {
        ::close(connection);
        return;
      }
      connections_.insert(connection);
    }
    try {
      // The thread captures this; the destructor's stop() waits until connections_ is empty, and
      // serve() ends with release(), so the server outlives every connection thread.
      startThread_([this, connection] { serve(connection); });
    } catch (const std::exception&) {
      // No thread will ever serve or release this connection, so stop() would wait for it forever.
      release(connection);
      backOff();
    }
  }
}

void HelperServer::startDetachedThread(std::function<void()> work) { std::thread(std::move(work)).detach(); }

void HelperServer::stop() {
  std::unique_lock lock(mutex_);
  if (!stopping_) {
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    // Shutdown rather than close: the connection thread still owns the descriptor, and its pending
    // wait returns so that recv sees end of stream, serve() ends and release() closes it.
    for (const int connection : connections_) ::shutdown(connection, SHUT_RDWR);
  }
  // Every caller waits, including a second call or the destructor after an explicit stop().
  idle_.wait(lock, [this] { return connections_.empty(); });
}

void HelperServer::serve(int connectionFd) {
  if (admission_.admits(connectionFd)) {
    try {
      while (true) {
        // No deadline, so an idle connection stays open until its peer closes or stop() shuts it
        // down; a length prefix above kMaxRequestBody ends the connection without reading the
        // body.
        const auto body = helper_frame::readFrame(connectionFd, helper_frame::kMaxRequestBody);
        if (!body) break;
        const auto request = helper_frame::parseRequest(*body);
        if (!request) break;
        const HelperReply reply = answer(service_, *request);
        if (!helper_frame::writeAll(connectionFd, helper_frame::frame(helper_frame::replyBody(reply)))) break;
      }
    } catch (const std::exception&) {
      // A request the service could not answer ends its connection; the others go on.
    }
  }
  // Reached on every path (refused peer, end of stream, malformed request, failed write or
  // exception), so stop() always sees the set drain.
  release(connectionFd);
}

void HelperServer::release(int connectionFd) {
  std::lock_guard lock(mutex_);
  ::close(connectionFd);
  connections_.erase(connectionFd);
  idle_.notify_all();
}

int HelperServer::openListeningSocket() {
  const char* listenPid = std::getenv("LISTEN_PID");
  const char* listenFds = std::getenv("LISTEN_FDS");
  // LISTEN_PID must equal this process's id, so variables inherited from a parent that was passed
  // the sockets are ignored.
  if (listenPid != nullptr && listenFds != nullptr && std::strtol(listenPid, nullptr, 10) == ::getpid() &&
      std::strtol(listenFds, nullptr, 10) >= 1) {
    // The service manager's first passed descriptor. The variables stay as they are: changing the environment is not
    // safe while other threads may read it, and a child never takes them as its own, since LISTEN_PID names this
    // process only.
    constexpr int kFirstPassedFd = 3;
    struct stat status {};
    // Descriptor 3 is used only when it is a socket; anything else there fails start-up instead of
    // being served.
    if (::fstat(kFirstPassedFd, &status) != 0 || !S_ISSOCK(status.st_mode)) {
      throw std::system_error(ENOTSOCK, std::generic_category(), "passed descriptor");
    }
    ::fcntl(kFirstPassedFd, F_SETFD, FD_CLOEXEC);
    return kFirstPassedFd;
  }
  // An empty variable counts as unset and the default path is used.
  const char* path = std::getenv(std::string(HelperConstants::socketPathVariable).c_str());
  return bindListeningSocket(path != nullptr && *path != '\0'
                                 ? std::filesystem::path(path)
                                 : std::filesystem::path(HelperConstants::defaultSocketPath));
}

int HelperServer::bindListeningSocket(const std::filesystem::path& path, mode_t mode) {
  const sockaddr_un address = addressOf(path);
  struct stat existing {};
  // lstat does not follow a symlink, so only a socket file at the path itself is probed and
  // removed.
  if (::lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) {
    if (answers(address)) {
      throw std::system_error(EADDRINUSE, std::generic_category(), "helper socket " + path.native());
    }
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throwErrno("socket");
  // The socket file takes its mode from the socket's own inode, so it never exists with wider access than `mode`.
  ::fchmod(fd, mode);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), mode) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // errno is saved before close can overwrite it.
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "helper socket " + path.native());
  }
  return fd;
}

}  // namespace quelvaris
