#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Foundation/Date.h"
#include "Foundation/JsonFwd.h"

namespace quelvaris {

// The status the host shows on the widget: a small JSON document ("status.json") in the shared container, written
// whole by the host and read by the widget. The two share no memory; atomic replacement keeps a reader from ever
// seeing half a document.
struct SensorStatus {
  // The anomaly the widget shows.
  struct TopCard {
    std::string processName;
    // A short name of the kind of anomaly.
    std::string kind;
    // One line describing the anomaly.
    std::string summary;
    // 1 safe, 2 caution, anything else informational.
    std::int64_t safetyTier = 3;
    // The acknowledgment store's condition key; the widget sends it back in acknowledge and snooze commands.
    std::string conditionKey;
    // The anomaly came back worse.
    bool returnedWorse = false;

    friend bool operator==(const TopCard&, const TopCard&) = default;

    // Every field by name.
    OrderedJson toJson() const;
    // Missing keys and nulls take their defaults ("?", "", "", 3, "", false); a wrong JSON type throws JsonError.
    static TopCard fromJson(const Json& json);
  };

  // The identifier by which host and widget find their shared container (and the suite of the shared defaults).
  static constexpr std::string_view appGroupID = "K2XW9PLM4T.app.quelvaris.sensor";
  // The status file's name inside the container.
  static constexpr std::string_view fileName = "status.json";
  // The notification the widget posts after queueing a command.
  static constexpr std::string_view commandNotification = "app.quelvaris.sensor.command";
  // The largest status file read() accepts.
  static constexpr std::size_t kMaxFileBytes = 1024 * 1024;

  std::int64_t schemaVersion = 1;
  Date updatedAt;
  bool monitoringEnabled = true;
  // Anomalies that need the user's attention now.
  std::int64_t activeCount = 0;
  // Low-confidence observations that stayed below the alert bar.
  std::int64_t quietCount = 0;
  std::int64_t watchedProcessCount = 0;
  std::optional<TopCard> topCard;

  friend bool operator==(const SensorStatus&, const SensorStatus&) = default;

  // "status.json" inside `container`.
  static std::filesystem::path fileURL(const std::filesystem::path& container);

  // Writes the status atomically to `location`, creating missing folders. Throws on failure (std::system_error for
  // the file system, JsonError for a time that is not finite); the previous file then stays as it was.
  void write(const std::filesystem::path& location) const;

  // The status at `location`, or nullopt when the file is missing, unreadable, not JSON, or has a wrong JSON type
  // for any listed key (there is no partial status). Missing keys and nulls take their defaults.
  static std::optional<SensorStatus> read(const std::filesystem::path& location);

  // The one-sentence status text: the paused sentence, the count of anomalies with the top card, or the nominal
  // sentence with the quiet observations.
  std::string summaryLine() const;

  // Compact JSON form, "topCard" only when present. Throws JsonError for a non-finite time.
  OrderedJson toJson() const;
  // The tolerant reading described at read(); throws JsonError.
  static SensorStatus fromJson(const Json& json);
};

}  // namespace quelvaris
