/*
 * Compares process histories field by field: ids, names, bundle ids and kind lists by canonical
 * text equivalence, episodes by entry equality, and counts, dates and the rate exactly.
 */
#include "Journal/ProcessHistory.h"

#include "Journal/CanonicalText.h"

namespace quelvaris {

bool operator==(const ProcessHistory& a, const ProcessHistory& b) {
  return canonical_text::equal(a.id, b.id) && canonical_text::equal(a.displayName, b.displayName) &&
         canonical_text::equal(a.bundleID, b.bundleID) && a.episodes == b.episodes && a.count == b.count &&
         a.firstDetectedAt == b.firstDetectedAt && a.lastResolvedAt == b.lastResolvedAt &&
         canonical_text::equal(a.kinds, b.kinds) && a.selfResolvedRate == b.selfResolvedRate;
}

}  // namespace quelvaris
