/*
 * Sends a notification name as one datagram to each socket found in the notification folder. post
 * opens one unbound, non-blocking socket, uses it for every send and closes it before returning.
 */
#include "Detection/DistributedNotification.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "Foundation/UserFolders.h"

namespace quelvaris::DistributedNotification {
namespace {

bool sendTo(int fd, std::string_view name, const std::filesystem::path& socketPath) {
  const std::string& path = socketPath.native();
  sockaddr_un address{};
  // A path that leaves no room for the terminating NUL in sun_path is skipped.
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // MSG_DONTWAIT keeps a full receiver from blocking and MSG_NOSIGNAL prevents SIGPIPE; a short or
  // failed send counts as not delivered.
  return ::sendto(fd, name.data(), name.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                  sizeof address) == static_cast<ssize_t>(name.size());
}

}  // namespace

std::optional<std::filesystem::path> folder() {
  const auto runtime = user_folders::runtime();
  if (!runtime) return std::nullopt;
  return *runtime / "app.quelvaris.notify";
}

int post(std::string_view name, const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entry(folder, error);
  // An unreadable or missing folder returns 0 before any socket is opened.
  if (error) return 0;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return 0;
  int delivered = 0;
  // An iteration error ends the loop, and the count so far is returned.
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    // symlink_status: a symlink planted in the folder never redirects a notification.
    std::error_code statusError;
    if (entry->symlink_status(statusError).type() != std::filesystem::file_type::socket) continue;
    if (sendTo(fd, name, entry->path())) ++delivered;
  }
  ::close(fd);
  return delivered;
}

int post(std::string_view name) {
  const auto target = folder();
  return target ? post(name, *target) : 0;
}

}  // namespace quelvaris::DistributedNotification
