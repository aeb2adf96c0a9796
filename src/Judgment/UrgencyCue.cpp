/*
 * Maps a finding's ratio, machine share, verdict and flags to a UI cue, testing overrides first
 * and then the ratio and share gates.
 */
#include "Judgment/UrgencyCue.h"

namespace quelvaris {

namespace {

// An unknown value never reaches a floor, and neither does NaN.
bool atLeast(const std::optional<double>& value, double floor) { return value && *value >= floor; }

}  // namespace

UrgencyCue UrgencyCue::classify(std::optional<double> ratioAboveNormal, std::optional<double> resourceSharePercent,
                                DiagnosisCard::NormalVerdict verdict, std::int64_t tier, bool lowConfidence,
                                bool isFrozenApp, bool isThermal, bool isGenuinelyUnknown) {
  // Thermal wins over frozen when both flags are set.
  if (isFrozenApp || isThermal) return isThermal ? needsALook : worthALook;
  if (verdict == DiagnosisCard::NormalVerdict::likelyNormal) return none;

  // Anything that softens the cue keeps it at "worth a look".
  const bool held = tier < 3 || lowConfidence || isGenuinelyUnknown;
  const bool notableShare = atLeast(resourceSharePercent, Tuning::notableShareFloor);
  if (!ratioAboveNormal) {
    // Without a ratio, a known share decides (at least 60%); only when both are unknown does a
    // likely-abnormal verdict carry the cue on.
    const bool goesOn = resourceSharePercent ? notableShare : verdict == DiagnosisCard::NormalVerdict::likelyAbnormal;
    if (!goesOn) return none;
  } else {
    // Example: ratio 2 with share 40 gives none; ratio 7, tier 3, share 40 gives needsALook; ratio
    // 3 with share 95 goes on to the final share test.
    if (!atLeast(ratioAboveNormal, Tuning::mildRatioCeiling) && !notableShare) return none;
    if (atLeast(ratioAboveNormal, Tuning::extremeRatio)) return held ? worthALook : needsALook;
  }
  // Past the gates, needsALook requires a finding that is not held and a share of at least 90%.
  return held || !atLeast(resourceSharePercent, Tuning::extremeShareFloor) ? worthALook : needsALook;
}

}  // namespace quelvaris
