#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "Foundation/Date.h"
#include "Foundation/ISO8601.h"
#include "Journal/JournalEntry.h"

// The journal as comma-separated text for a spreadsheet: one header line, then one line per entry.
namespace quelvaris::HistoryCSV {

// Turns a time point into text for the two date columns.
using DateFormatter = std::function<std::string(Date)>;

inline constexpr std::array<std::string_view, 12> header{
    "process", "bundle_id",   "kind",        "type",           "summary",        "action",
    "safety_tier", "judged_by_model", "detected_at", "resolved_at", "active_seconds", "resolution"};

// The header line and one line per entry in the given order, each line ending in a line feed. A field that begins
// with "=", "+", "-", "@", a tab or a carriage return gets a leading apostrophe so a spreadsheet does not run it as
// a formula; a field that then holds a comma, double quote, line feed or carriage return is enclosed in double
// quotes with its quotes doubled. The default formatter writes ISO 8601 in UTC to the whole second
// ("2026-03-01T14:05:09Z"). Never fails.
std::string string(std::span<const JournalEntry> entries, const DateFormatter& formatter = iso8601::string);

}  // namespace quelvaris::HistoryCSV
