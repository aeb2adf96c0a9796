/*
 * Resolves the XDG per-user folders from the environment, with each base variable taking
 * precedence over its fallback under HOME.
 */
#include "Foundation/UserFolders.h"

#include <cstdlib>

namespace quelvaris::user_folders {
namespace {

// The variable wins when it is absolute; otherwise underHome is joined to an absolute HOME, and a
// relative or unset HOME gives nullopt.
std::optional<std::filesystem::path> xdgFolder(const char* variable, const std::filesystem::path& underHome) {
  if (auto folder = absolutePathVariable(variable)) return folder;
  if (auto home = absolutePathVariable("HOME")) return *home / underHome;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> absolutePathVariable(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails the '/' test as well, so it counts as unset.
  if (value == nullptr || *value != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> config() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> data() { return xdgFolder("XDG_DATA_HOME", std::filesystem::path(".local") / "share"); }

std::optional<std::filesystem::path> runtime() { return absolutePathVariable("XDG_RUNTIME_DIR"); }

}  // namespace quelvaris::user_folders
