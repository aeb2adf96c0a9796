#include "Foundation/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>

#include "Foundation/UUID.h"

namespace quelvaris {
namespace {

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Closes a descriptor when it goes out of scope.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

void writeAll(int fd, std::string_view bytes, const std::string& what) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throwErrno(what);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void createParents(const std::filesystem::path& folder, mode_t fileMode) {
  if (folder.empty()) return;
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return;
  createParents(folder.parent_path(), fileMode);
  const mode_t folderMode = (fileMode & 077) == 0 ? 0700 : 0755;
  if (::mkdir(folder.c_str(), folderMode) != 0 && errno != EEXIST) throwErrno("create folder " + folder.string());
}

// Gives the open file exactly `mode` (the umask may have narrowed it), then writes what `produce` hands over and
// flushes it to disk.
void fillFile(int fd, const FileProducer& produce, mode_t mode, const std::string& name) {
  if (::fchmod(fd, mode) != 0) throwErrno("chmod " + name);
  const std::string what = "write " + name;
  produce([&](std::string_view bytes) { writeAll(fd, bytes, what); });
  if (::fsync(fd) != 0) throwErrno("fsync " + name);
}

// Writes the file unnamed (O_TMPFILE) and names it only once it is whole, so a process killed mid-write leaves
// nothing behind. The name it gets is `temp`, which the caller renames over the target. False, with nothing
// written, when the folder's file system has no unnamed files or /proc is missing.
bool writeUnnamedThenLink(const std::filesystem::path& folder, const std::filesystem::path& temp,
                          const FileProducer& produce, mode_t mode) {
  FileDescriptor file{::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode)};
  if (file.fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return false;
    throwErrno("create a file in " + folder.string());
  }
  const std::string procPath = "/proc/self/fd/" + std::to_string(file.fd);
  if (::access(procPath.c_str(), F_OK) != 0) return false;
  fillFile(file.fd, produce, mode, temp.string());
  if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    throwErrno("link " + temp.string());
  }
  return true;
}

void writeNamed(const std::filesystem::path& temp, const FileProducer& produce, mode_t mode) {
  FileDescriptor file{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode)};
  if (file.fd < 0) throwErrno("create " + temp.string());
  fillFile(file.fd, produce, mode, temp.string());
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  writeFileAtomically(path, mode, [&](const std::function<void(std::string_view)>& write) { write(bytes); });
}

void writeFileAtomically(const std::filesystem::path& path, mode_t mode, const FileProducer& produce) {
  const auto parent = path.parent_path();
  const auto folder = parent.empty() ? std::filesystem::path(".") : parent;
  const auto temp = folder / ("." + path.filename().string() + ".tmp-" + UUID::random().uuidString());
  try {
    createParents(parent, mode);
    if (!writeUnnamedThenLink(folder, temp, produce, mode)) writeNamed(temp, produce, mode);
    if (::rename(temp.c_str(), path.c_str()) != 0) throwErrno("rename to " + path.string());
  } catch (const std::system_error& error) {
    ::unlink(temp.c_str());
    // Whoever reads the message asked for this file; the folder or temp file where the step failed means little.
    throw std::system_error(error.code(), "cannot write " + path.string());
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  FileDescriptor directory{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (directory.fd >= 0) ::fsync(directory.fd);
}

void createPrivateFolders(const std::filesystem::path& folder) { createParents(folder, 0600); }

int openRegularFile(int dirFd, const char* name, struct stat& info, int extraFlags) {
  // Regular files never block on reads, so O_NONBLOCK may stay set on the descriptor.
  const int fd = ::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | extraFlags);
  if (fd < 0) return -1;
  int error = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    error = EINVAL;
  }
  if (error == 0) return fd;
  ::close(fd);
  errno = error;
  return -1;
}

namespace {

// Closes `fd` without changing errno, so a caller can still report why a later step failed.
void closeKeepingErrno(int fd) {
  const int error = errno;
  ::close(fd);
  errno = error;
}

// Reads the whole regular file that `opened` holds (an open's result: -1 with errno set when it failed) and `info`
// describes, and closes it; `path` names it in errors. Throws FileReadError as readFile does.
std::string readOpenedFile(int opened, const struct stat& info, const std::filesystem::path& path,
                           std::size_t maxBytes) {
  FileDescriptor file{opened};
  if (file.fd < 0) {
    const int error = errno;
    throw FileReadError(error == ENOENT ? FileReadFailure::notFound : FileReadFailure::unreadable,
                        "cannot open " + path.string() + ": " + std::generic_category().message(error));
  }
  if (static_cast<std::uint64_t>(info.st_size) > maxBytes)
    throw FileReadError(FileReadFailure::tooLarge, path.string() + " is larger than " + std::to_string(maxBytes) + " bytes");
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(file.fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw FileReadError(FileReadFailure::unreadable, "cannot read " + path.string());
    }
    if (count == 0) break;
    // The file may have grown since fstat.
    if (bytes.size() + static_cast<std::size_t>(count) > maxBytes)
      throw FileReadError(FileReadFailure::tooLarge, path.string() + " is larger than " + std::to_string(maxBytes) + " bytes");
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes;
}

}  // namespace

int openRegularFileWithoutLinks(const std::filesystem::path& path, struct stat& info) {
  // Each folder is opened relative to the one before and kept open, so no component can be swapped for a link
  // between its check and its use. O_PATH needs no read right on the folders, only the search right any open needs.
  int folder = ::open(path.is_absolute() ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (const std::filesystem::path& component : path.parent_path().relative_path()) {
    if (folder < 0) return -1;
    if (component.empty()) continue;
    const int next = ::openat(folder, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    closeKeepingErrno(folder);
    folder = next;
  }
  if (folder < 0) return -1;
  const int fd = openRegularFile(folder, path.filename().c_str(), info, O_NOFOLLOW);
  closeKeepingErrno(folder);
  return fd;
}

std::string readFile(const std::filesystem::path& path, std::size_t maxBytes) {
  struct stat info {};
  const int fd = openRegularFile(AT_FDCWD, path.c_str(), info);
  return readOpenedFile(fd, info, path, maxBytes);
}

std::string readFileWithoutLinks(const std::filesystem::path& path, std::size_t maxBytes) {
  struct stat info {};
  const int fd = openRegularFileWithoutLinks(path, info);
  return readOpenedFile(fd, info, path, maxBytes);
}

bool keepUnreadableCopy(const std::filesystem::path& path, Date now) {
  // Far more copies than one second ever sees; past it the folder is filling up and the store goes on without one.
  constexpr int kMaxCopiesPerSecond = 1000;
  enum class Placement { made, nameTaken, failed };
  const std::string stem =
      path.string() + ".unreadable-" + std::to_string(static_cast<long long>(std::floor(now.unixSeconds())));

  // A regular file gets a second name: that keeps it whatever its size or permissions, without reading it, and the
  // store's next save replaces only the first name. Where the file system refuses hard links, copy the bytes. Both
  // make a name only where none is, so no earlier copy is ever replaced.
  struct stat info {};
  const bool regular = ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  const auto linkAside = [&](const std::string& copy) {
    if (::link(path.c_str(), copy.c_str()) == 0) return Placement::made;
    if (errno != EEXIST) return Placement::failed;
    // A name that is already this very file (kept before in this second) needs no other.
    struct stat existing {};
    const bool same = ::lstat(copy.c_str(), &existing) == 0 && existing.st_dev == info.st_dev &&
                      existing.st_ino == info.st_ino;
    return same ? Placement::made : Placement::nameTaken;
  };
  FileDescriptor source;
  const auto copyAside = [&](const std::string& copy) {
    if (source.fd < 0) source.fd = openRegularFile(AT_FDCWD, path.c_str(), info);
    if (source.fd < 0) return Placement::failed;
    FileDescriptor target{::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (target.fd < 0) return errno == EEXIST ? Placement::nameTaken : Placement::failed;
    char buffer[65536];
    for (;;) {
      const ssize_t count = ::read(source.fd, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count == 0) return Placement::made;
      try {
        if (count < 0) throwErrno(copy);
        writeAll(target.fd, std::string_view(buffer, static_cast<std::size_t>(count)), copy);
      } catch (const std::system_error&) {
        // A partial copy would pass for the whole file.
        ::unlink(copy.c_str());
        return Placement::failed;
      }
    }
  };

  bool linking = regular;
  for (int index = 1; index <= kMaxCopiesPerSecond; ++index) {
    const std::string copy = index == 1 ? stem : stem + "-" + std::to_string(index);
    Placement placement = linking ? linkAside(copy) : copyAside(copy);
    if (placement == Placement::failed && linking) {
      linking = false;
      placement = copyAside(copy);
    }
    if (placement != Placement::nameTaken) return placement == Placement::made;
  }
  return false;
}

void keepUnreadableBeforeReplacing(const std::filesystem::path& path, Date now) {
  if (keepUnreadableCopy(path, now)) return;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return;
  throw std::runtime_error(path.string() + " cannot be read and no copy of it can be kept, so it is left as it is");
}

void UnreadableStoreFile::keepBeforeReplacing(const std::filesystem::path& path, Date now) {
  if (!unkept_) return;
  keepUnreadableBeforeReplacing(path, now);
  unkept_ = false;
}

}  // namespace quelvaris
