#pragma once

#include <cstdint>
#include <string_view>

#include "Detection/Confidence.h"

// When an on-device diagnosis card is weak enough to ask the larger private-cloud model to rewrite it.
namespace quelvaris::EscalationPolicy {

// True when any of these holds: the detector's confidence is low; no knowledge entry grounds the card; the card's
// action safety tier is 3 or more; its normal-verdict is exactly "uncertain".
bool shouldUpgradeToPCC(Confidence::Level confidence, bool hasCorpusEntry, std::int64_t actionSafetyTier,
                        std::string_view verdict);

}  // namespace quelvaris::EscalationPolicy
