#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small helpers for the text files of /proc and /sys: reading them into a reused buffer and pulling numbers out of
// their "Key: value" and "key=value" lines without allocating.
namespace quelvaris::proc_text {

// Reads the whole file `name`, relative to the open directory `dirFd` (AT_FDCWD for a plain path), into `buffer`,
// replacing its contents and keeping its capacity for the next read. Returns false when the file cannot be opened
// or read, is not a regular file (never waiting on a FIFO or device) or holds more than 1 MiB; `buffer` is then
// empty.
bool readFileAt(int dirFd, const char* name, std::string& buffer);

// The leading unsigned decimal number of `text` after skipping spaces and tabs; nullopt when there is no digit or
// the number does not fit in 64 bits. `rest`, when given, receives what follows the digits.
std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::string_view* rest = nullptr);

// The same for a signed decimal number with an optional leading '-'.
std::optional<std::int64_t> parseSigned(std::string_view text, std::string_view* rest = nullptr);

// The rest of the line that starts with `key` (for example "VmRSS:"), or nullopt when no line starts with it.
std::optional<std::string_view> lineValue(std::string_view text, std::string_view key);

// The number at the start of the line value for `key` ("VmRSS:   1234 kB" gives 1234); nullopt when the line is
// missing or holds no number.
std::optional<std::uint64_t> unsignedField(std::string_view text, std::string_view key);

// `text` without trailing newlines, spaces and tabs.
std::string_view trimTrailing(std::string_view text);

}  // namespace quelvaris::proc_text
