#pragma once

#include <cstdint>
#include <optional>

#include "Detection/RobustStats.h"

namespace quelvaris {

// The baseline chosen for one metric: the current seasonal bucket's summary when it has seen enough values,
// else the global reservoir's statistics.
struct SelectedBaseline {
  RobustStats stats;
  // True when `stats` summarises the current seasonal bucket, false when it is the global reservoir's.
  bool isSeasonal = false;

  // The bucket, seasonal, when given with a count of at least `minimumSeasonalCount` (so a minimum of 0 or less
  // takes any given bucket); else the global statistics, not seasonal, when given; else nullopt.
  static std::optional<SelectedBaseline> select(const std::optional<RobustStats>& global,
                                                const std::optional<RobustStats>& bucket,
                                                std::int64_t minimumSeasonalCount);

  friend bool operator==(const SelectedBaseline&, const SelectedBaseline&) = default;
};

}  // namespace quelvaris
