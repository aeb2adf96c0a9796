#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvaris::sysfs {

// The entries of `folder` whose names are `prefix` followed by a decimal number, ordered by that number (so
// thermal_zone2 comes before thermal_zone10); empty when the folder cannot be listed.
std::vector<std::filesystem::path> numberedEntries(const std::filesystem::path& folder, std::string_view prefix);

// The whole text of a small sysfs file without trailing blanks; nullopt when it cannot be read.
std::optional<std::string> readText(const std::filesystem::path& path);

// The file's text as a signed decimal number (a trailing newline allowed); nullopt when unreadable or malformed.
std::optional<std::int64_t> readSigned(const std::filesystem::path& path);

// The same for an unsigned number.
std::optional<std::uint64_t> readUnsigned(const std::filesystem::path& path);

}  // namespace quelvaris::sysfs
