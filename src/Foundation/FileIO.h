#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Foundation/Date.h"

namespace quelvaris {

// Why reading a file failed.
enum class FileReadFailure { notFound, tooLarge, unreadable };

class FileReadError : public std::runtime_error {
 public:
  FileReadError(FileReadFailure kind, const std::string& message) : std::runtime_error(message), kind(kind) {}
  FileReadFailure kind;
};

// Writes `bytes` to `path` so that readers see either the old file or the whole new one: creates missing parent
// folders (mode 0700 when `mode` has no group or other bits, else 0755), writes a temp file in the same folder
// created with `mode`, fsyncs it, renames it over `path` and fsyncs the folder. Where the file system allows, the
// temp file has no name until it is whole, so a process killed mid-write leaves nothing beside `path`.
// Throws std::system_error naming `path`, whichever step failed (a parent folder, the temp file, the rename).
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);
// The same for bytes that `produce` hands, piece by piece and in order, to the function it is given, so a large
// file needs no text of its own size in memory. When `produce` throws, the old file stays and the exception
// passes on (a std::system_error as one naming `path`, like a failed step's).
using FileProducer = std::function<void(const std::function<void(std::string_view)>&)>;
void writeFileAtomically(const std::filesystem::path& path, mode_t mode, const FileProducer& produce);

// Creates `folder` and its missing parents as private 0700 folders; existing folders are left as they are.
// Throws std::system_error.
void createPrivateFolders(const std::filesystem::path& folder);

// Opens the regular file `name`, relative to the open folder `dirFd` (AT_FDCWD for a plain path), for reading
// without ever blocking: a FIFO, socket or device is opened non-blocking (an open for reading would wait for a
// writer or the device), recognised by fstat and closed again. `extraFlags` are added to the open flags (such as
// O_NOFOLLOW). Returns the close-on-exec descriptor and fills `info`; -1 with errno set when the file cannot be
// opened (ENOENT when it is missing) or is not a regular file (EINVAL).
int openRegularFile(int dirFd, const char* name, struct stat& info, int extraFlags = 0);

// Opens the regular file at `path` as openRegularFile does, reaching it one component at a time and refusing a
// symbolic link in any of them (ELOOP or ENOTDIR): what it opens lies where the path's own folders put it, not
// where a link planted by whoever writes one of those folders would lead.
int openRegularFileWithoutLinks(const std::filesystem::path& path, struct stat& info);

// Reads the whole regular file, refusing one larger than `maxBytes` without reading it. Throws FileReadError.
std::string readFile(const std::filesystem::path& path, std::size_t maxBytes);
// The same for a file opened by openRegularFileWithoutLinks.
std::string readFileWithoutLinks(const std::filesystem::path& path, std::size_t maxBytes);

// Keeps a store file that exists but could not be read or decoded as "<name>.unreadable-<unix seconds>" beside it (a
// hard link, else a copy), so the store's next save does not destroy it. A name already taken is never replaced:
// later copies in the same second are "<name>.unreadable-<unix seconds>-2", "-3" and so on, and a file already
// kept under one of those names is not kept again. Best effort: returns false when no copy could be made (also when
// `path` is not a regular file).
bool keepUnreadableCopy(const std::filesystem::path& path, Date now);

// Keeps the file at `path`, which a store could not read or decode, aside (keepUnreadableCopy) before the store
// replaces it. Throws std::runtime_error naming `path` when a file is still there and no copy of it could be made
// (no room, no right to read it, not a regular file): the store must then fail its save and leave the file as it
// is. Nothing at `path` any more is nothing to lose, so that is no failure.
void keepUnreadableBeforeReplacing(const std::filesystem::path& path, Date now);

// What a store remembers of a file at its path that it could not read or decode: until a copy of it is kept, no
// save may replace it. Holds no lock; the store's own covers it.
class UnreadableStoreFile {
 public:
  // Notes the file; the next keepBeforeReplacing() keeps it.
  void note() { unkept_ = true; }
  // Notes the file and keeps it aside at once when it can, so a copy exists even if the store never saves; when no
  // copy can be made, the next keepBeforeReplacing() tries again.
  void keepAside(const std::filesystem::path& path, Date now) { unkept_ = !keepUnreadableCopy(path, now); }
  // Before a save replaces `path`: keepUnreadableBeforeReplacing() for a noted file that is not kept yet. Throws as
  // that does, and then the file stays noted, so every later save tries again and fails the same way until it is
  // kept or gone.
  void keepBeforeReplacing(const std::filesystem::path& path, Date now);

 private:
  bool unkept_ = false;
};

}  // namespace quelvaris
