/*
 * Keeps each range's string value, window in seconds and label in one table indexed by the enum's
 * value. Every lookup goes through row, and parsing scans allCases.
 */
#include "Journal/HistoryRange.h"

#include <cstddef>

namespace quelvaris::history_range {
namespace {

struct RangeRow {
  std::string_view rawValue;
  std::optional<double> window;
  std::string_view label;
};

// Month is a fixed 30 × 86,400 seconds. Unlimited has no window, which tells the digest to keep
// every entry.
constexpr std::array<RangeRow, 4> kRows{{
    {"day", 86'400.0, "Day"},
    {"week", 604'800.0, "Week"},
    {"month", 2'592'000.0, "Month"},
    {"unlimited", std::nullopt, "Unlimited"},
}};

const RangeRow& row(HistoryRange range) { return kRows[static_cast<std::size_t>(range)]; }

}  // namespace

std::string_view rawValue(HistoryRange range) { return row(range).rawValue; }

std::optional<HistoryRange> fromRawValue(std::string_view text) {
  for (auto range : allCases) {
    if (rawValue(range) == text) return range;
  }
  return std::nullopt;
}

std::optional<double> window(HistoryRange range) { return row(range).window; }

std::string_view label(HistoryRange range) { return row(range).label; }

}  // namespace quelvaris::history_range
