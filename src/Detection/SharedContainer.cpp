/*
 * Resolves the shared container folder from the environment, and url() makes sure that folder
 * exists as a private folder before callers use it.
 */
#include "Detection/SharedContainer.h"

#include <string>
#include <system_error>

#include "Detection/SensorStatus.h"
#include "Foundation/FileIO.h"
#include "Foundation/UserFolders.h"

namespace quelvaris::SharedContainer {

std::optional<std::filesystem::path> location() {
  if (auto explicitFolder = user_folders::absolutePathVariable("QUELVARIS_APP_GROUP_DIR")) return explicitFolder;
  const auto dataFolder = user_folders::data();
  if (!dataFolder) return std::nullopt;
  return *dataFolder / std::string(SensorStatus::appGroupID);
}

std::optional<std::filesystem::path> url() {
  auto folder = location();
  if (!folder) return std::nullopt;
  try {
    // A std::system_error here becomes nullopt, so callers treat a folder that cannot be created
    // like one that does not resolve.
    createPrivateFolders(*folder);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return folder;
}

}  // namespace quelvaris::SharedContainer
