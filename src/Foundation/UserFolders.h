#pragma once

#include <filesystem>
#include <optional>

// The per-user folders of the XDG base-directory rules. Only absolute values count: an unset, empty or relative
// variable is treated as unset. Each reads the environment on every call.
namespace quelvaris::user_folders {

// The variable's value when it is an absolute path, else nullopt.
std::optional<std::filesystem::path> absolutePathVariable(const char* name);

// ${XDG_CONFIG_HOME:-$HOME/.config}; nullopt when neither resolves.
std::optional<std::filesystem::path> config();

// ${XDG_DATA_HOME:-$HOME/.local/share}; nullopt when neither resolves.
std::optional<std::filesystem::path> data();

// $XDG_RUNTIME_DIR; nullopt when unset (it has no fallback).
std::optional<std::filesystem::path> runtime();

}  // namespace quelvaris::user_folders
