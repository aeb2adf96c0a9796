/*
 * Pins the four tuning thresholds of UrgencyCue and checks classify against a table. classify
 * takes an optional ratio, an optional share, a normal verdict, a safety tier and four flags (low
 * confidence, frozen, thermal, unknown), and returns none, worthALook or needsALook. The table is
 * arranged around the thresholds so that a change to any constant, or to the order in which the
 * flags are weighed, shows up as a named failing case.
 */
#include "Judgment/UrgencyCue.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quelvaris {
namespace {

using Verdict = DiagnosisCard::NormalVerdict;

TEST(UrgencyCueTest, TuningDefaults) {
  // The cases below straddle each threshold: ratio 2 versus 3 straddles 2.5, share 59 versus 60
  // straddles 60, ratio 7 is past 6, and share 90 meets 90 exactly.
  EXPECT_EQ(UrgencyCue::Tuning::mildRatioCeiling, 2.5);
  EXPECT_EQ(UrgencyCue::Tuning::notableShareFloor, 60);
  EXPECT_EQ(UrgencyCue::Tuning::extremeRatio, 6);
  EXPECT_EQ(UrgencyCue::Tuning::extremeShareFloor, 90);
}

TEST(UrgencyCueTest, Classify) {
  // The flag fields follow classify's argument order after tier: low, frozen, thermal, unknown.
  struct Case {
    const char* name;
    std::optional<double> ratio;
    std::optional<double> share;
    Verdict verdict;
    std::int64_t tier;
    bool low = false;
    bool frozen = false;
    bool thermal = false;
    bool unknown = false;
    UrgencyCue cue = UrgencyCue::none;
  };
  // An empty optional and NaN are treated differently. With likelyAbnormal, both values absent
  // gives worthALook, but both NaN gives none. A NaN on one side leaves the other side to decide:
  // NaN ratio with share 95 still gives needsALook.
  const std::optional<double> none;
  const double nan = std::nan("");
  // The expectations encode these rules. Thermal gives needsALook whatever the verdict. Frozen
  // lifts likelyNormal to worthALook. likelyNormal alone gives none even at ratio 50 and share 99.
  // Ratio 7 on tier 3 gives needsALook with any share, but only worthALook on tier 2, with low
  // confidence or with unknown. Share 90 or more gives needsALook on tier 3 even at ratio 2. Ratio
  // 3 alone, share 60 or more, or likelyAbnormal with nothing measured gives worthALook.
  const std::vector<Case> cases = {
      {"frozen and thermal", none, none, Verdict::likelyNormal, 1, false, true, true, false, UrgencyCue::needsALook},
      {"thermal", 1.0, 5.0, Verdict::likelyNormal, 1, false, false, true, false, UrgencyCue::needsALook},
      {"frozen, likely normal", none, none, Verdict::likelyNormal, 3, false, true, false, false, UrgencyCue::worthALook},
      {"likely normal, extreme", 50.0, 99.0, Verdict::likelyNormal, 3, false, false, false, false, UrgencyCue::none},
      {"ratio 7, tier 3, any share", 7.0, 10.0, Verdict::uncertain, 3, false, false, false, false, UrgencyCue::needsALook},
      {"ratio 7, no share", 7.0, none, Verdict::likelyAbnormal, 3, false, false, false, false, UrgencyCue::needsALook},
      {"ratio 7, tier 2", 7.0, 95.0, Verdict::likelyAbnormal, 2, false, false, false, false, UrgencyCue::worthALook},
      {"ratio 7, low confidence", 7.0, 95.0, Verdict::uncertain, 3, true, false, false, false, UrgencyCue::worthALook},
      {"ratio 7, unknown", 7.0, 95.0, Verdict::uncertain, 3, false, false, false, true, UrgencyCue::worthALook},
      {"ratio 2, share 95, tier 3", 2.0, 95.0, Verdict::uncertain, 3, false, false, false, false, UrgencyCue::needsALook},
      {"ratio 2, share 59", 2.0, 59.0, Verdict::likelyAbnormal, 3, false, false, false, false, UrgencyCue::none},
      {"ratio 2, share 60", 2.0, 60.0, Verdict::likelyAbnormal, 3, false, false, false, false, UrgencyCue::worthALook},
      {"ratio 2, no share", 2.0, none, Verdict::likelyAbnormal, 3, false, false, false, false, UrgencyCue::none},
      {"ratio 3, share 80, tier 3", 3.0, 80.0, Verdict::uncertain, 3, false, false, false, false, UrgencyCue::worthALook},
      {"ratio 3, share 90, tier 3", 3.0, 90.0, Verdict::uncertain, 3, false, false, false, false, UrgencyCue::needsALook},
      {"ratio 3, no share", 3.0, none, Verdict::uncertain, 3, false, false, false, false, UrgencyCue::worthALook},
      {"ratio 3, share 95, tier 2", 3.0, 95.0, Verdict::uncertain, 2, false, false, false, false, UrgencyCue::worthALook},
      {"no ratio or share, abnormal", none, none, Verdict::likelyAbnormal, 3, false, false, false, false, UrgencyCue::worthALook},
      {"no ratio or share, uncertain", none, none, Verdict::uncertain, 3, false, false, false, false, UrgencyCue::none},
      {"no ratio, share 95, uncertain", none, 95.0, Verdict::uncertain, 3, false, false, false, false, UrgencyCue::needsALook},
      {"no ratio, share 70", none, 70.0, Verdict::likelyAbnormal, 3, false, false, false, false, UrgencyCue::worthALook},
      {"no ratio, share 50, abnormal", none, 50.0, Verdict::likelyAbnormal, 3, false, false, false, false, UrgencyCue::none},
      {"NaN ratio and share", nan, nan, Verdict::likelyAbnormal, 3, false, false, false, false, UrgencyCue::none},
      {"NaN ratio, share 95", nan, 95.0, Verdict::likelyAbnormal, 3, false, false, false, false, UrgencyCue::needsALook},
      {"ratio 7, NaN share", 7.0, nan, Verdict::likelyAbnormal, 3, false, false, false, false, UrgencyCue::needsALook},
      {"ratio 3, NaN share", 3.0, nan, Verdict::likelyAbnormal, 3, false, false, false, false, UrgencyCue::worthALook},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UrgencyCue::classify(c.ratio, c.share, c.verdict, c.tier, c.low, c.frozen, c.thermal, c.unknown), c.cue)
        << c.name;
  }
}

}  // namespace
}  // namespace quelvaris
