/*
 * Reads and writes the monitoring switch in defaults.json in the shared container, through a JSON
 * key-value store opened on each call.
 */
#include "SharedIntents/SharedDefaults.h"

#include <string>

#include "Escalation/KeyValueStore.h"

namespace quelvaris::SharedDefaults {

std::filesystem::path fileURL(const std::filesystem::path& container) { return container / std::string(fileName); }

std::optional<bool> monitoringEnabled(const std::optional<std::filesystem::path>& container) {
  // No container means the switch is unknown, not off.
  if (!container) return std::nullopt;
  return JsonFileKeyValueStore(fileURL(*container)).boolean(monitoringEnabledKey);
}

void setMonitoringEnabled(const std::optional<std::filesystem::path>& container, bool enabled) {
  if (!container) return;
  // The throwing variant reports a failed write instead of losing the new value.
  JsonFileKeyValueStore(fileURL(*container)).setValueOrThrow(monitoringEnabledKey, Json(enabled));
}

}  // namespace quelvaris::SharedDefaults
