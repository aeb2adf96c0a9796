#pragma once

#include <cstdint>
#include <optional>

#include "Judgment/DiagnosisCard.h"

namespace quelvaris {

// Whether the user interface marks a finding as needing a look, worth a look, or neither.
class UrgencyCue {
 public:
  enum class Value { none, worthALook, needsALook };
  using enum Value;

  constexpr UrgencyCue(Value value) : value_(value) {}  // NOLINT: implicit on purpose, like the enumeration.
  constexpr operator Value() const { return value_; }

  // The thresholds of classify(). Shares are percentages of the whole machine; ratios are current ÷ usual.
  struct Tuning {
    static constexpr double mildRatioCeiling = 2.5;
    static constexpr double notableShareFloor = 60;
    static constexpr double extremeRatio = 6;
    static constexpr double extremeShareFloor = 90;
  };

  // The cue for a finding, from the ratio of its current to its usual level and its share of the machine (either
  // may be unknown), the card's normal verdict and action safety tier, and four flags. A frozen app is worth a
  // look and overheating needs one, whatever else holds; a likely-normal card gets no cue; otherwise the cue
  // rises with the ratio and the share, and is held at "worth a look" while the tier is below 3, the confidence is
  // low or the process is genuinely unknown. Every comparison with NaN is false.
  static UrgencyCue classify(std::optional<double> ratioAboveNormal, std::optional<double> resourceSharePercent,
                             DiagnosisCard::NormalVerdict verdict, std::int64_t tier, bool lowConfidence,
                             bool isFrozenApp, bool isThermal, bool isGenuinelyUnknown);

  friend constexpr bool operator==(UrgencyCue, UrgencyCue) = default;

 private:
  Value value_;
};

}  // namespace quelvaris
