#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The key that signs widget commands: 32 random bytes, made once by the host and read by the widget. It lives in
// one private file (0600, in a 0700 folder under the user's configuration folder) and is never logged, printed or
// written anywhere else. The file is trusted only when it is a regular file (not a symlink) owned by the effective
// user, with no group or other permission bits, holding exactly 32 bytes; any other file there is refused and left
// alone, so commands then fail authentication until the owner removes it.
namespace quelvaris::SharedSecret {

// The group that limits the key to the host and the widget; names the key's folder.
inline constexpr std::string_view accessGroup = "K2XW9PLM4T.app.quelvaris.sensor.shared";
// The key's file name inside that folder.
inline constexpr std::string_view account = "widget-command-hmac-key";
inline constexpr std::size_t keyLength = 32;

// "${XDG_CONFIG_HOME:-$HOME/.config}/<accessGroup>/<account>"; nullopt when neither variable resolves.
std::optional<std::filesystem::path> defaultKeyFile();

// The key bytes from `keyFile`. When there is none and `createIfMissing` is true, 32 bytes from the secure random
// generator are written to a private temp file that is then hard-linked into place, so of two creators at once
// the first wins and both return its key; the loser's bytes are discarded. nullopt when the file is missing and
// creation was not asked for (nothing is created then), when the existing file is refused, or when the random
// generator fails. When the new file cannot be put in place the new bytes are returned unsaved.
std::optional<std::string> key(bool createIfMissing, const std::filesystem::path& keyFile);

// key() on defaultKeyFile(); nullopt when that does not resolve.
std::optional<std::string> key(bool createIfMissing);

}  // namespace quelvaris::SharedSecret
