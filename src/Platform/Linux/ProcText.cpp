#include "Platform/Linux/ProcText.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "Foundation/FileIO.h"

namespace quelvaris::proc_text {

// The kernel's own files are a few pages at most; anything larger under a root path is not one of them.
constexpr std::size_t kFileSizeLimit = 1 << 20;
constexpr std::size_t kFirstReadSize = 4096;

namespace {

// Reads the open `fd` into `storage` from its start, growing it when a read fills it, and returns how many bytes the
// file held; nullopt when a read fails or the file holds more than kFileSizeLimit. With `oneRecord`, a read that
// leaves room ends the file (see readKernelRecordAt); otherwise only a read of nothing does.
std::optional<std::size_t> readOpenFile(int fd, std::string& storage, bool oneRecord) {
  if (storage.size() < kFirstReadSize) storage.resize(kFirstReadSize);
  std::size_t used = 0;
  for (;;) {
    if (used == storage.size()) {
      // One byte past the limit tells a file of exactly the limit from a larger one.
      if (used > kFileSizeLimit) return std::nullopt;
      storage.resize(std::min(used * 2, kFileSizeLimit + 1));
    }
    const std::size_t room = storage.size() - used;
    ssize_t got = ::read(fd, storage.data() + used, room);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    used += static_cast<std::size_t>(got);
    if (got == 0 || (oneRecord && static_cast<std::size_t>(got) < room)) return used;
  }
}

}  // namespace

bool readFileAt(int dirFd, const char* name, std::string& buffer) {
  struct stat info {};
  int fd = openRegularFile(dirFd, name, info);
  if (fd < 0) {
    buffer.clear();
    return false;
  }
  // Files under /proc and /sys report no size, so read until the end.
  auto used = readOpenFile(fd, buffer, false);
  ::close(fd);
  buffer.resize(used.value_or(0));
  return used.has_value();
}

bool isKernelFileSystem(int dirFd) {
  struct statfs info {};
  if (::fstatfs(dirFd, &info) != 0) return false;
  return info.f_type == PROC_SUPER_MAGIC || info.f_type == SYSFS_MAGIC;
}

std::optional<std::string_view> readKernelRecordAt(int dirFd, const char* name, std::string& storage) {
  int fd = ::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  auto used = readOpenFile(fd, storage, true);
  ::close(fd);
  if (!used) return std::nullopt;
  return std::string_view(storage.data(), *used);
}

namespace {

std::string_view skipBlanks(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  return text.substr(start);
}

}  // namespace

std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::string_view* rest) {
  text = skipBlanks(text);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return std::nullopt;
  if (rest) *rest = text.substr(static_cast<std::size_t>(end - text.data()));
  return value;
}

std::optional<std::int64_t> parseSigned(std::string_view text, std::string_view* rest) {
  text = skipBlanks(text);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return std::nullopt;
  if (rest) *rest = text.substr(static_cast<std::size_t>(end - text.data()));
  return value;
}

std::optional<std::string_view> lineValue(std::string_view text, std::string_view key) {
  std::size_t lineStart = 0;
  while (lineStart < text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    if (line.starts_with(key)) return line.substr(key.size());
    lineStart = lineEnd + 1;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> unsignedField(std::string_view text, std::string_view key) {
  auto value = lineValue(text, key);
  if (!value) return std::nullopt;
  return parseUnsigned(*value);
}

std::string_view trimTrailing(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace quelvaris::proc_text
