#include "Platform/Linux/ProcText.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "Foundation/FileIO.h"

namespace quelvaris::proc_text {

// The kernel's own files are a few pages at most; anything larger under a root path is not one of them.
constexpr std::size_t kFileSizeLimit = 1 << 20;

bool readFileAt(int dirFd, const char* name, std::string& buffer) {
  buffer.clear();
  struct stat info {};
  int fd = openRegularFile(dirFd, name, info);
  if (fd < 0) return false;
  // Files under /proc and /sys report no size, so read until the end, growing the buffer only when it fills up.
  if (buffer.capacity() < 4096) buffer.reserve(4096);
  std::size_t used = 0;
  bool ok = true;
  for (;;) {
    if (used == buffer.size()) {
      // One byte past the limit tells a file of exactly the limit from a larger one.
      if (used > kFileSizeLimit) {
        ok = false;
        break;
      }
      buffer.resize(used < 4096 ? 4096 : std::min(used * 2, kFileSizeLimit + 1));
    }
    ssize_t got = ::read(fd, buffer.data() + used, buffer.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  ::close(fd);
  buffer.resize(ok ? used : 0);
  return ok;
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
