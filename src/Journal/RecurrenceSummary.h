#pragma once

#include <cstdint>

#include "Foundation/Date.h"

namespace quelvaris {

// How often an anomaly came back to a process after it had really gone away, and since when.
struct RecurrenceSummary {
  Date firstFlaggedAt;
  // At least 1.
  std::int64_t returnCount = 0;
  // Whether firstFlaggedAt lies on the same calendar day as the lookup's "now".
  bool scopedToToday = false;
  friend bool operator==(const RecurrenceSummary&, const RecurrenceSummary&) = default;
};

}  // namespace quelvaris
