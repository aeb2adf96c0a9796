/*
 * Prefers the seasonal bucket once its count reaches the minimum, else falls back to the global
 * statistics; with neither, nullopt.
 */
#include "Detection/SelectedBaseline.h"

namespace quelvaris {

std::optional<SelectedBaseline> SelectedBaseline::select(const std::optional<RobustStats>& global,
                                                         const std::optional<RobustStats>& bucket,
                                                         std::int64_t minimumSeasonalCount) {
  // Example: a bucket of count 5 with minimum 10 fails here and the global statistics are used.
  if (bucket && bucket->count >= minimumSeasonalCount) return SelectedBaseline{*bucket, true};
  if (global) return SelectedBaseline{*global, false};
  return std::nullopt;
}

}  // namespace quelvaris
