#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

#include "Helper/PeerAdmission.h"
#include "Helper/QuelvarisHelperProtocol.h"

namespace quelvaris {

// Serves the helper protocol on a listening AF_UNIX stream socket. Each connection gets its own thread, which
// first asks the admission policy about the peer (a refused peer is closed without a byte and nothing is logged),
// then answers the peer's requests in order. A malformed, oversized or unknown request closes that connection only.
class HelperServer {
 public:
  // Runs `work` on a new detached thread; throws std::system_error when no thread can be started.
  using ThreadStarter = std::function<void(std::function<void()> work)>;

  // Takes over the listening socket `listenFd`. `service` must outlive the server and may be called from several
  // connection threads at once. `startThread` starts each connection's thread.
  HelperServer(int listenFd, QuelvarisHelperProtocol& service, PeerAdmission admission,
               ThreadStarter startThread = startDetachedThread);
  // Stops, as stop() does.
  ~HelperServer();
  HelperServer(const HelperServer&) = delete;
  HelperServer& operator=(const HelperServer&) = delete;

  // Accepts connections until stop() is called. A connection that gets no thread (process or memory limit) is
  // closed without a byte, and accepting pauses a little, as when descriptors run out.
  void run();
  // Makes run() return, ends every open connection and waits for their threads. Callable from any thread.
  void stop();

  // The socket the service manager passed (LISTEN_PID is this process and LISTEN_FDS names at least one), else a
  // socket bound at $QUELVARIS_HELPER_SOCKET, else at the default path. Throws std::system_error.
  static int openListeningSocket();
  // A new listening socket at `path` with file mode `mode`. A socket file left at `path` by a process that no
  // longer answers is replaced; a live one is not taken over. Throws std::system_error.
  static int bindListeningSocket(const std::filesystem::path& path, mode_t mode = 0660);

  // The default ThreadStarter: a detached std::thread.
  static void startDetachedThread(std::function<void()> work);

 private:
  void serve(int connectionFd);
  // Closes a registered connection and forgets it.
  void release(int connectionFd);

  int listenFd_;
  int wakeFd_;
  QuelvarisHelperProtocol& service_;
  PeerAdmission admission_;
  ThreadStarter startThread_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::set<int> connections_;
  bool stopping_ = false;
};

}  // namespace quelvaris
