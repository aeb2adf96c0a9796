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
// empty. For paths that may lead anywhere; readKernelRecordAt serves the kernel's own files.
bool readFileAt(int dirFd, const char* name, std::string& buffer);

// Whether the open folder `dirFd` lies on a proc or sysfs file system. The kernel makes those files as they are
// read, and none of them is a FIFO or a device that a read could wait on or drain.
bool isKernelFileSystem(int dirFd);

// Reads the file `name`, relative to `dirFd` (AT_FDCWD for a plain path), that holds one record of a kernel file
// system (a process's stat, status or io file, a sysfs attribute): the kernel hands such a record whole to the first
// read that has room for it, so a read that leaves room in `storage` ends the file, and the common case costs one
// open, one read and one close. There is no regular-file check: callers make sure the folder is a kernel file
// system (isKernelFileSystem). The file is still opened non-blocking, so a FIFO never makes the read wait.
// `storage` is the reused read buffer: kept at 4 KiB at least, grown only for a file that fills it, never shrunk.
// Returns the text, a view into `storage` valid until its next change; nullopt when the file cannot be opened or
// read or holds more than 1 MiB.
std::optional<std::string_view> readKernelRecordAt(int dirFd, const char* name, std::string& storage);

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
