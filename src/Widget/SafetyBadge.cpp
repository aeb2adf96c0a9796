/*
 * Maps a safety tier to a badge. Only 1 and 2 are special; 0, negative numbers and larger numbers
 * all give Info.
 */
#include "Widget/SafetyBadge.h"

namespace quelvaris {

SafetyBadge SafetyBadge::forTier(std::int64_t safetyTier) {
  if (safetyTier == 2) return {"orange", "Caution", "exclamationmark.triangle.fill"};
  if (safetyTier == 1) return {"green", "Safe", "checkmark.circle.fill"};
  return {"secondary", "Info", "info.circle.fill"};
}

}  // namespace quelvaris
