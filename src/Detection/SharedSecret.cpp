/*
 * Reads the widget-command key file and, when asked, creates it. lookUp opens the file without
 * following symlinks and checks its owner, mode and size before reading it. install writes fresh
 * bytes to a uniquely named temporary file and hard-links that file into place. key() combines the
 * two and looks the file up again after installing, so creators running at the same time end up
 * with one key.
 */
#include "Detection/SharedSecret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "Foundation/Crypto.h"
#include "Foundation/FileIO.h"
#include "Foundation/UUID.h"
#include "Foundation/UserFolders.h"

namespace quelvaris::SharedSecret {
namespace {

// found means the checked bytes were read; missing means only ENOENT; refused covers every other
// failure, including a file that fails the checks.
enum class Lookup { found, missing, refused };

struct LookupResult {
  Lookup outcome;
  std::string bytes;
};

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Loops because read() may return fewer bytes than asked for. EINTR retries; an error or an end of
// file before the buffer is full gives false.
bool readExactly(int fd, std::string& bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t count = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    filled += static_cast<std::size_t>(count);
  }
  return true;
}

LookupResult lookUp(const std::filesystem::path& keyFile) {
  // O_NOFOLLOW: a symlink in the key's place could hand us a key someone else chose.
  struct stat info {};
  Descriptor file{openRegularFile(AT_FDCWD, keyFile.c_str(), info, O_NOFOLLOW)};
  // Only ENOENT counts as missing. Any other open error is refused, so key() never creates a new
  // key over whatever is there.
  if (file.fd < 0) return {errno == ENOENT ? Lookup::missing : Lookup::refused, {}};
  // (st_mode & 077) is nonzero when any group or other bit is set. The size must be exactly 32, so
  // a shorter or longer file is refused rather than read in part.
  if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0 || info.st_size != static_cast<off_t>(keyLength)) {
    return {Lookup::refused, {}};
  }
  std::string bytes(keyLength, '\0');
  if (!readExactly(file.fd, bytes)) return {Lookup::refused, {}};
  return {Lookup::found, std::move(bytes)};
}

// Writes `bytes` to a fresh private file beside `keyFile` and links it into place; an existing key file is never
// replaced. Failures are ignored: the caller looks the file up again either way.
void install(const std::filesystem::path& keyFile, const std::string& bytes) {
  const auto folder = keyFile.parent_path();
  try {
    createPrivateFolders(folder);
  } catch (const std::system_error&) {
    return;
  }
  // The random UUID gives each creator its own temporary name, so concurrent installers do not
  // collide on O_EXCL.
  const auto temp = folder / ("." + keyFile.filename().string() + ".tmp-" + UUID::random().uuidString());
  {
    Descriptor file{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (file.fd < 0) return;
    const bool written = ::fchmod(file.fd, 0600) == 0 &&
                         ::write(file.fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                         ::fsync(file.fd) == 0;
    // link() fails when a key file already exists, so the first installer wins and nothing is
    // replaced. Its result is ignored because key() looks the file up again.
    if (written) ::link(temp.c_str(), keyFile.c_str());
  }
  ::unlink(temp.c_str());
  Descriptor directory{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  // Syncing the folder makes the new directory entry durable.
  if (directory.fd >= 0) ::fsync(directory.fd);
}

}  // namespace

std::optional<std::filesystem::path> defaultKeyFile() {
  const auto config = user_folders::config();
  if (!config) return std::nullopt;
  return *config / std::string(accessGroup) / std::string(account);
}

std::optional<std::string> key(bool createIfMissing, const std::filesystem::path& keyFile) {
  auto existing = lookUp(keyFile);
  if (existing.outcome == Lookup::found) return std::move(existing.bytes);
  // A refused file never leads to a new key, so the unexpected file is left untouched.
  if (existing.outcome == Lookup::refused || !createIfMissing) return std::nullopt;
  std::string fresh;
  try {
    fresh = crypto::randomBytes(keyLength);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  install(keyFile, fresh);
  auto stored = lookUp(keyFile);
  // missing after install means the link did not happen; the fresh bytes are returned unsaved so
  // this call can still sign.
  switch (stored.outcome) {
    case Lookup::found:
      return std::move(stored.bytes);
    case Lookup::refused:
      return std::nullopt;
    case Lookup::missing:
      break;
  }
  return fresh;
}

std::optional<std::string> key(bool createIfMissing) {
  const auto keyFile = defaultKeyFile();
  if (!keyFile) return std::nullopt;
  return key(createIfMissing, *keyFile);
}

}  // namespace quelvaris::SharedSecret
