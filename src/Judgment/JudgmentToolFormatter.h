#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Detection/BaselineMetric.h"
#include "Judgment/JudgmentContext.h"

// The plain-English texts with which the model tools answer. Numbers are printed exactly as the context holds
// them; nothing here converts units.
namespace quelvaris::JudgmentToolFormatter {

// A number as the tools print it: "far above measurable range" for +infinity, "far below measurable range" for
// -infinity and NaN, the integer text for a whole number below 10^15 in magnitude ("-0" prints "0"), else one
// decimal ("12.3").
std::string number(double value);

// How far a level sits from its baseline: "no robust baseline was recorded" when absent, "far above/below any
// recorded baseline" for infinities (NaN counts as below), else "<number> MADs above|below its baseline".
std::string deviationPhrase(std::optional<double> deviation);

// A duration in whole minutes, rounded half away from zero: "1 minute" below two minutes (and for a count that is
// not finite or does not fit a signed 64-bit integer), else "<m> minutes".
std::string minutesText(double seconds);

// The unit words that follow a value of `metric` ("% CPU", "MB of memory", ...).
std::string_view unitPhrase(BaselineMetric metric);

// The last `maxPoints` values of the metric's history, oldest first, for the processHistory tool.
std::string historySentence(std::string_view metricName, const JudgmentContext& context, int maxPoints);
// The usual level of the metric and the flagged level's distance from it, for the baseline tool.
std::string baselineSentence(std::string_view metricName, const JudgmentContext& context);
// The other observations of this tick and the state of causally linked processes, for the correlated tool.
std::string correlatedSentence(const JudgmentContext& context);
// The curated entry of a process, or that it is unknown, for the corpusEntry tool.
std::string corpusSentence(std::string_view processName, const JudgmentContext& context);

// Texts offered to hosts that show GPU findings: what the latest reading says against the usual level, what the
// readings cannot establish, and what to do.
std::string gpuObservation(double current, std::optional<double> baseline);
inline constexpr std::string_view gpuExplanation =
    "These readings don't establish how much of the whole GPU is busy or what caused the activity.";
inline constexpr std::string_view gpuGuidance =
    "If the app is responsive and doing what you expect, you can leave it running. Check again if it stays "
    "unusually busy after your work finishes.";

}  // namespace quelvaris::JudgmentToolFormatter
