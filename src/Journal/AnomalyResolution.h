#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "Foundation/JsonFwd.h"

namespace quelvaris {

// How an anomaly episode ended. The declaration order is also the order of `allCases`, which the digest's
// per-resolution rows follow.
enum class AnomalyResolution { recovered, ended, dismissed, actioned, acknowledged, snoozed };

namespace anomaly_resolution {

inline constexpr std::array<AnomalyResolution, 6> allCases{
    AnomalyResolution::recovered, AnomalyResolution::ended,        AnomalyResolution::dismissed,
    AnomalyResolution::actioned,  AnomalyResolution::acknowledged, AnomalyResolution::snoozed};

// The string value, equal to the case name ("recovered", "ended", ...).
std::string_view rawValue(AnomalyResolution resolution);
// The resolution whose string value equals `text` exactly, else nullopt.
std::optional<AnomalyResolution> fromRawValue(std::string_view text);
// The user-facing label ("Recovered", "Process ended", ...).
std::string_view label(AnomalyResolution resolution);

// Reads a resolution tolerantly: any string that is not one of the six values reads as `dismissed`, so a journal
// written by a newer version still loads. Throws JsonError when `value` is not a string.
AnomalyResolution fromJson(const Json& value);

}  // namespace anomaly_resolution
}  // namespace quelvaris
