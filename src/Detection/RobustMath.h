#pragma once

#include <optional>
#include <span>

#include "Detection/RobustStats.h"

// Robust location, spread and distance, the arithmetic every baseline rests on. Pure functions.
//
// Values are sorted in IEEE total order, so a list holding NaN still sorts deterministically (negative NaNs first,
// positive NaNs last); a median taken over such a list may itself be NaN.
namespace quelvaris::RobustMath {

// Scales a MAD to the standard deviation of normally distributed values.
inline constexpr double madConsistency = 1.4826;

// The middle value of `values` (the mean of the two middle values for an even count); nullopt when empty.
std::optional<double> median(std::span<const double> values);

// {median, median of the absolute deviations from it, count}, neither scaled; nullopt when empty.
std::optional<RobustStats> stats(std::span<const double> values);

// Signed distance of `x` from `stats.median` in units of mad x madConsistency. When that scale is not positive
// (a MAD of 0, negative or NaN) the result is 0 for x equal to the median, +infinity for x above it, and
// -infinity otherwise (x below it, or x or the median NaN).
double deviation(double x, const RobustStats& stats);

}  // namespace quelvaris::RobustMath
