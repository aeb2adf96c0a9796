/*
 * Maps each resolution to its stored string and user-facing label through one table indexed by the
 * enum's numeric value. Parsing scans allCases and compares against that same table.
 */
#include "Journal/AnomalyResolution.h"

#include <cstddef>

#include "Foundation/Json.h"

namespace quelvaris::anomaly_resolution {
namespace {

struct ResolutionRow {
  std::string_view rawValue;
  std::string_view label;
};

// Row i must describe the case whose underlying value is i, so the rows follow the enum's
// declaration order; reordering either side mislabels every later case.
constexpr std::array<ResolutionRow, 6> kRows{{
    {"recovered", "Recovered"},
    {"ended", "Process ended"},
    {"dismissed", "Dismissed"},
    {"actioned", "Handled"},
    {"acknowledged", "Marked normal"},
    {"snoozed", "Snoozed"},
}};

}  // namespace

std::string_view rawValue(AnomalyResolution resolution) {
  return kRows[static_cast<std::size_t>(resolution)].rawValue;
}

std::optional<AnomalyResolution> fromRawValue(std::string_view text) {
  for (auto resolution : allCases) {
    if (rawValue(resolution) == text) return resolution;
  }
  return std::nullopt;
}

std::string_view label(AnomalyResolution resolution) { return kRows[static_cast<std::size_t>(resolution)].label; }

AnomalyResolution fromJson(const Json& value) {
  return fromRawValue(json::as<std::string>(value, "resolution")).value_or(AnomalyResolution::dismissed);
}

}  // namespace quelvaris::anomaly_resolution
