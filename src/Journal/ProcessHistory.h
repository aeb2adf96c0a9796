#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Date.h"
#include "Journal/JournalEntry.h"

namespace quelvaris {

// One process's episodes inside a digest's range.
struct ProcessHistory {
  // The process key: "bundle:" + bundle id, or "name:" + process name when there is no (or an empty) bundle id.
  std::string id;
  // Process name and bundle id of the most recently resolved episode.
  std::string displayName;
  std::optional<std::string> bundleID;
  // Most recently resolved first; equal resolution times keep the order the entries were given in.
  std::vector<JournalEntry> episodes;
  std::int64_t count = 0;
  Date firstDetectedAt;
  Date lastResolvedAt;
  // The distinct kind strings, most frequent first, then by kind.
  std::vector<std::string> kinds;
  // Share (0 to 1) of the episodes that recovered or whose process ended.
  double selfResolvedRate = 0;

  // Field by field; texts compare by canonical equivalence.
  friend bool operator==(const ProcessHistory& a, const ProcessHistory& b);
};

}  // namespace quelvaris
