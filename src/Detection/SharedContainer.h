#pragma once

#include <filesystem>
#include <optional>

// The folder that the host and the widget share (the app-group container): the status file, the command queue
// and the shared defaults live in it.
namespace quelvaris::SharedContainer {

// $QUELVARIS_APP_GROUP_DIR when set, else "${XDG_DATA_HOME:-$HOME/.local/share}/" + SensorStatus::appGroupID. Only
// absolute paths count; an empty or relative variable is treated as unset. nullopt when nothing resolves. Reads
// only the environment.
std::optional<std::filesystem::path> location();

// location(), created (with missing parents) as a private 0700 folder when it does not exist yet. nullopt when
// nothing resolves or the folder cannot be created.
std::optional<std::filesystem::path> url();

}  // namespace quelvaris::SharedContainer
