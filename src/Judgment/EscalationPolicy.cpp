/*
 * The test is one disjunction without weights, so a card with tier 3 escalates even when
 * confidence is high and an entry grounds it.
 */
#include "Judgment/EscalationPolicy.h"

namespace quelvaris::EscalationPolicy {

bool shouldUpgradeToPCC(Confidence::Level confidence, bool hasCorpusEntry, std::int64_t actionSafetyTier,
                        std::string_view verdict) {
  return confidence == Confidence::Level::low || !hasCorpusEntry || actionSafetyTier >= 3 || verdict == "uncertain";
}

}  // namespace quelvaris::EscalationPolicy
