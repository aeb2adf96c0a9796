/*
 * Answers the digest's most-common-type query and defines row equality, with texts compared by
 * canonical equivalence and counts compared exactly.
 */
#include "Journal/AnomalyDigest.h"

#include "Journal/CanonicalText.h"

namespace quelvaris {

std::optional<AnomalyDigest::TypeCount> AnomalyDigest::mostCommonType() const {
  if (byType.empty()) return std::nullopt;
  // byType is already sorted by count descending, so its front row wins.
  return byType.front();
}

bool operator==(const AnomalyDigest::KindCount& a, const AnomalyDigest::KindCount& b) {
  return canonical_text::equal(a.kind, b.kind) && a.count == b.count;
}

bool operator==(const AnomalyDigest::TypeCount& a, const AnomalyDigest::TypeCount& b) {
  return canonical_text::equal(a.label, b.label) && a.count == b.count &&
         canonical_text::equal(a.representativeKind, b.representativeKind);
}

}  // namespace quelvaris
