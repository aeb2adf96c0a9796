#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quelvaris {

// An application bundle folder (…/Name.app) with what its Contents/Info.plist says about it.
struct AppBundle {
  std::filesystem::path path;
  // "CFBundleIdentifier" when it is text.
  std::optional<std::string> identifier;
  // "CFBundleShortVersionString" when it is text.
  std::optional<std::string> shortVersion;

  friend bool operator==(const AppBundle&, const AppBundle&) = default;

  // Opens the bundle at `directory`: nullopt when it is not a folder. A missing, oversized or unparsable
  // Contents/Info.plist (XML or binary) leaves both texts absent, and so does one that is not a regular file or is
  // reached through a symbolic link anywhere on its path; texts that are not valid UTF-8 are repaired.
  static std::optional<AppBundle> open(const std::filesystem::path& directory);
};

}  // namespace quelvaris
