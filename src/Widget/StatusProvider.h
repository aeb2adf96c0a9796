#pragma once

#include <string_view>
#include <vector>

#include "Detection/SensorStatus.h"
#include "Foundation/Date.h"
#include "SharedIntents/IntentEnvironment.h"

namespace quelvaris {

// One timeline entry of the status widget.
struct StatusEntry {
  Date date;
  SensorStatus status;
  friend bool operator==(const StatusEntry&, const StatusEntry&) = default;
};

// The status widget's timeline: the status file read afresh on every request, shown until the host asks for a
// reload. Holds no state.
namespace StatusProvider {

// The only reload policy the widget uses: show the entry until reloaded from outside.
inline constexpr std::string_view reloadPolicy = "never";

// Drawn while the widget loads; never reads the file: monitoring on, no counts, 500 watched processes.
StatusEntry placeholder(Date now);

// An entry dated now with the status file's status, or the fallback status when there is none.
StatusEntry current(const IntentEnvironment& environment);

// The snapshot is the current entry.
StatusEntry snapshot(const IntentEnvironment& environment);

// The single current entry; the policy is reloadPolicy.
std::vector<StatusEntry> timeline(const IntentEnvironment& environment);

}  // namespace StatusProvider
}  // namespace quelvaris
