#include "Journal/HistoryCSV.h"

#include <cmath>
#include <cstdint>

#include "Detection/Anomaly.h"

namespace quelvaris::HistoryCSV {
namespace {

// The duration in whole seconds, halves away from zero; clamped to the largest count when a damaged entry's times
// lie too far apart to fit.
std::int64_t activeSeconds(const JournalEntry& entry) {
  double rounded = std::round(entry.duration());
  constexpr double kLimit = 9223372036854775807.0;  // 2^63, the first value past the range
  if (rounded >= kLimit) return INT64_MAX;
  return static_cast<std::int64_t>(rounded);
}

std::string typeOf(const std::string& kind) {
  if (auto known = Anomaly::kindFromRawValue(kind)) return std::string(Anomaly::plainLabel(*known));
  return kind;
}

// Appends one field: an apostrophe in front of anything a spreadsheet would take for a formula, then quotes around
// anything that would break the row apart.
void appendField(std::string& line, std::string_view field) {
  // All the characters tested are ASCII, and in UTF-8 no byte of a longer character is ASCII, so bytes will do.
  bool guarded = !field.empty() && std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos;
  bool quoted = field.find_first_of(",\"\n\r") != std::string_view::npos;
  if (quoted) line += '"';
  if (guarded) line += '\'';
  for (char c : field) {
    if (c == '"') line += '"';
    line += c;
  }
  if (quoted) line += '"';
}

}  // namespace

std::string string(std::span<const JournalEntry> entries, const DateFormatter& formatter) {
  std::string text;
  for (std::size_t column = 0; column < header.size(); ++column) {
    if (column > 0) text += ',';
    text += header[column];
  }
  text += '\n';
  for (const auto& entry : entries) {
    const std::string fields[] = {
        entry.processName,
        entry.bundleID.value_or(""),
        entry.kind,
        typeOf(entry.kind),
        entry.summary,
        entry.action,
        std::to_string(entry.safetyTier),
        entry.judgedByModel ? "true" : "false",
        formatter(entry.detectedAt),
        formatter(entry.resolvedAt),
        std::to_string(activeSeconds(entry)),
        std::string(anomaly_resolution::rawValue(entry.resolution)),
    };
    for (std::size_t column = 0; column < std::size(fields); ++column) {
      if (column > 0) text += ',';
      appendField(text, fields[column]);
    }
    text += '\n';
  }
  return text;
}

}  // namespace quelvaris::HistoryCSV
