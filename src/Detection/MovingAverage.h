#pragma once

#include <optional>

// The exponential moving average that a process's usual processor and memory use are kept as.
namespace quelvaris::MovingAverage {

// The weight of a new observation.
inline constexpr double weight = 0.03;

// The average after one more observation: the observation itself when there is no average yet (the first one),
// else average + weight x (observation - average).
double updated(std::optional<double> average, double observation);

}  // namespace quelvaris::MovingAverage
