#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Machine-wide notifications between our own programs, in place of the platform's distributed notifications: a
// listener binds a datagram socket in one per-user folder; a poster sends the notification's name as one datagram
// to every socket there. Nothing is queued for listeners that are not running.
namespace quelvaris::DistributedNotification {

// "$XDG_RUNTIME_DIR/app.quelvaris.notify"; nullopt when $XDG_RUNTIME_DIR is unset or not absolute.
std::optional<std::filesystem::path> folder();

// Sends `name` to every socket in `folder`, best effort and without blocking: a full, stale or refusing socket is
// skipped, entries that are not sockets (symlinks included) are ignored, and a missing folder sends nothing.
// Returns how many sockets took the datagram.
int post(std::string_view name, const std::filesystem::path& folder);

// post() to folder(), when it resolves.
int post(std::string_view name);

}  // namespace quelvaris::DistributedNotification
