#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// The user defaults that the host and the widget share: one JSON object file, "defaults.json", in the shared
// container. The widget writes the monitoring switch there and its control reads it back.
namespace quelvaris::SharedDefaults {

inline constexpr std::string_view fileName = "defaults.json";
inline constexpr std::string_view monitoringEnabledKey = "monitoringEnabled";

// "defaults.json" inside `container`.
std::filesystem::path fileURL(const std::filesystem::path& container);

// The boolean stored under "monitoringEnabled", or nullopt when there is no container, no file, no value or a value
// that is not a boolean.
std::optional<bool> monitoringEnabled(const std::optional<std::filesystem::path>& container);

// Stores `enabled` under "monitoringEnabled", keeping the file's other keys. Nothing happens without a container.
// Throws, naming the file, when it could not be written, as JsonFileKeyValueStore::setValueOrThrow does (also when
// a file there cannot be read and no copy of it can be kept, which then stays as it is).
void setMonitoringEnabled(const std::optional<std::filesystem::path>& container, bool enabled);

}  // namespace quelvaris::SharedDefaults
