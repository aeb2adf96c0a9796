#pragma once

#include <cstdint>
#include <vector>

#include "Detection/RobustStats.h"

namespace quelvaris {

// A streaming median and MAD of one metric in one seasonal bucket. The first `warmupCount` values are kept and
// summarised exactly; after that each value nudges the median and MAD with a clipped step, so the summary keeps
// constant size however long the history grows.
struct SeasonalSummary {
  static constexpr std::int64_t warmupCount = 5;

  double median = 0;
  // Unscaled, like RobustStats::mad.
  double mad = 0;
  // Number of values ever added, warm-up values included.
  std::int64_t count = 0;
  // The values added while count is at most warmupCount; emptied when the last warm-up value arrives.
  std::vector<double> warmup;

  // Counts `value` in. During warm-up: appends it and sets median and mad to the exact statistics of the warm-up
  // values. Afterwards: moves the median a tenth of the way towards `value` and the mad a tenth of the way towards
  // the new distance, both steps clipped to 3 x the spread (the spread being at least 5% of |median|, or 5% of
  // |value| when both are 0), so a single outlier cannot drag the summary far.
  void add(double value);

  // {median, mad, count}: the summary as a baseline.
  RobustStats stats() const { return RobustStats{median, mad, count}; }

  friend bool operator==(const SeasonalSummary&, const SeasonalSummary&) = default;
};

}  // namespace quelvaris
