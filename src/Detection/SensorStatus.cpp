/*
 * Turns the widget status into JSON and back, writes it with owner-only permissions, reads it
 * tolerantly, and builds the one-line summary text. fromJson fills a default for each missing key,
 * so a partial document still loads. read() turns file and JSON failures into nullopt instead of
 * throwing. The top card is nested under "topCard" through its own toJson and fromJson.
 */
#include "Detection/SensorStatus.h"

#include "Foundation/FileIO.h"
#include "Foundation/Json.h"

namespace quelvaris {

OrderedJson SensorStatus::TopCard::toJson() const {
  OrderedJson json = OrderedJson::object();
  json["processName"] = processName;
  json["kind"] = kind;
  json["summary"] = summary;
  json["safetyTier"] = safetyTier;
  json["conditionKey"] = conditionKey;
  json["returnedWorse"] = returnedWorse;
  return json;
}

SensorStatus::TopCard SensorStatus::TopCard::fromJson(const Json& json) {
  TopCard card;
  // "?" stands in for a missing process name, so summaryLine still has a name to show after
  // "Top:".
  card.processName = json::optional<std::string>(json, "processName").value_or("?");
  card.kind = json::optional<std::string>(json, "kind").value_or("");
  card.summary = json::optional<std::string>(json, "summary").value_or("");
  // A missing tier reads as 3, which falls in the informational class.
  card.safetyTier = json::optional<std::int64_t>(json, "safetyTier").value_or(3);
  card.conditionKey = json::optional<std::string>(json, "conditionKey").value_or("");
  card.returnedWorse = json::optional<bool>(json, "returnedWorse").value_or(false);
  return card;
}

std::filesystem::path SensorStatus::fileURL(const std::filesystem::path& container) {
  return container / fileName;
}

OrderedJson SensorStatus::toJson() const {
  OrderedJson json = OrderedJson::object();
  json["schemaVersion"] = schemaVersion;
  // json::finite throws JsonError for NaN or infinity, so write() fails before it touches the
  // file.
  json["updatedAt"] = json::finite(updatedAt.secondsSinceReferenceDate, "updatedAt");
  json["monitoringEnabled"] = monitoringEnabled;
  json["activeCount"] = activeCount;
  json["quietCount"] = quietCount;
  json["watchedProcessCount"] = watchedProcessCount;
  if (topCard) json["topCard"] = topCard->toJson();
  return json;
}

SensorStatus SensorStatus::fromJson(const Json& json) {
  SensorStatus status;
  status.schemaVersion = json::optional<std::int64_t>(json, "schemaVersion").value_or(1);
  // A missing time reads as Date::distantPast(), so a status without a timestamp looks older than
  // any real one.
  status.updatedAt = Date{json::optionalFinite(json, "updatedAt").value_or(Date::distantPast().secondsSinceReferenceDate)};
  status.monitoringEnabled = json::optional<bool>(json, "monitoringEnabled").value_or(true);
  status.activeCount = json::optional<std::int64_t>(json, "activeCount").value_or(0);
  status.quietCount = json::optional<std::int64_t>(json, "quietCount").value_or(0);
  status.watchedProcessCount = json::optional<std::int64_t>(json, "watchedProcessCount").value_or(0);
  // topCard stays nullopt when the key is absent.
  if (const Json* card = json::member(json, "topCard")) status.topCard = TopCard::fromJson(*card);
  return status;
}

void SensorStatus::write(const std::filesystem::path& location) const {
  // The atomic write means the widget sees either the old document or the new one, never a mix;
  // 0600 keeps the file owner-only.
  writeFileAtomically(location, json::dump(toJson()), 0600);
}

std::optional<SensorStatus> SensorStatus::read(const std::filesystem::path& location) {
  try {
    // Only FileReadError and JsonError become nullopt; any other exception reaches the caller.
    return fromJson(json::parse(readFile(location, kMaxFileBytes)));
  } catch (const FileReadError&) {
    return std::nullopt;
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

std::string SensorStatus::summaryLine() const {
  if (!monitoringEnabled) return "Monitoring is paused. Nothing is being watched right now.";
  // Any nonzero count takes this branch. For example, 1 gives "1 anomaly needs attention." and 3
  // gives "3 anomalies need attention."
  if (activeCount != 0) {
    const bool one = activeCount == 1;
    std::string line = std::to_string(activeCount) + (one ? " anomaly needs attention." : " anomalies need attention.");
    if (topCard) line += " Top: " + topCard->processName + " \u2014 " + topCard->summary;
    return line;
  }
  std::string line =
      "Yes \u2014 all systems nominal. Watching " + std::to_string(watchedProcessCount) + " processes.";
  // A quietCount of 0 adds nothing; 2 adds " 2 low-confidence observations stayed below the alert
  // bar."
  if (quietCount >= 1) {
    line += " " + std::to_string(quietCount) + " low-confidence observation" + (quietCount == 1 ? "" : "s") +
            " stayed below the alert bar.";
  }
  return line;
}

}  // namespace quelvaris
