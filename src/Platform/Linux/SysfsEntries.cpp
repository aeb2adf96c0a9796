/*
 * Helpers for small sysfs files. One lists the entries whose names are a prefix plus a number, in
 * numeric order. The others read a file's text with trailing blanks trimmed, then parse that text
 * as a whole signed or unsigned number. readSigned and readUnsigned build on readText, so the
 * trimmed newline never counts as trailing text.
 */
#include "Platform/Linux/SysfsEntries.h"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "Platform/Linux/ProcText.h"

namespace quelvaris::sysfs {

std::vector<std::filesystem::path> numberedEntries(const std::filesystem::path& folder, std::string_view prefix) {
  std::vector<std::pair<std::uint64_t, std::filesystem::path>> numbered;
  std::error_code error;
  // The error_code overload does not throw, so an unlistable folder yields an empty list.
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return {};
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    // The name must be the prefix followed by digits only. "thermal_zone" alone, "thermal_zone3a"
    // and a number too large for 64 bits are all skipped.
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    std::uint64_t number = 0;
    const char* begin = name.data() + prefix.size();
    const char* end = name.data() + name.size();
    auto [stop, parseError] = std::from_chars(begin, end, number);
    if (parseError != std::errc() || stop != end) continue;
    numbered.emplace_back(number, entry.path());
  }
  // Pairs sort by number first, so thermal_zone2 precedes thermal_zone10. Equal numbers fall back
  // to path order.
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::filesystem::path> paths;
  for (auto& [number, path] : numbered) paths.push_back(std::move(path));
  return paths;
}

std::optional<std::string> readText(const std::filesystem::path& path) {
  std::string text;
  if (!proc_text::readFileAt(AT_FDCWD, path.c_str(), text)) return std::nullopt;
  // Shrinking to the trimmed length drops trailing whitespace such as the newline sysfs ends
  // values with.
  text.resize(proc_text::trimTrailing(text).size());
  return text;
}

std::optional<std::int64_t> readSigned(const std::filesystem::path& path) {
  auto text = readText(path);
  if (!text) return std::nullopt;
  std::string_view rest;
  auto value = proc_text::parseSigned(*text, &rest);
  // Any text left after the number rejects the file, so "42 x" gives nullopt.
  if (!value || !rest.empty()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> readUnsigned(const std::filesystem::path& path) {
  auto text = readText(path);
  if (!text) return std::nullopt;
  std::string_view rest;
  auto value = proc_text::parseUnsigned(*text, &rest);
  if (!value || !rest.empty()) return std::nullopt;
  return value;
}

}  // namespace quelvaris::sysfs
