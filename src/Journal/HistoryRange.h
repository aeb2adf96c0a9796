#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quelvaris {

// How far back a digest looks: a rolling span of seconds ending now, or everything.
enum class HistoryRange { day, week, month, unlimited };

namespace history_range {

inline constexpr std::array<HistoryRange, 4> allCases{HistoryRange::day, HistoryRange::week, HistoryRange::month,
                                                      HistoryRange::unlimited};

// The string value, equal to the case name; also the range's id.
std::string_view rawValue(HistoryRange range);
// The range whose string value equals `text` exactly, else nullopt.
std::optional<HistoryRange> fromRawValue(std::string_view text);
// The span in seconds: 86,400, 604,800 and 2,592,000 (30 days); nullopt for unlimited.
std::optional<double> window(HistoryRange range);
// "Day", "Week", "Month", "Unlimited".
std::string_view label(HistoryRange range);

}  // namespace history_range
}  // namespace quelvaris
