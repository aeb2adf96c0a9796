#include "Detection/RobustMath.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <vector>

namespace quelvaris::RobustMath {
namespace {

// The median of values that `sorted` holds in ascending order; the list must not be empty.
double medianOfSorted(const std::vector<double>& sorted) {
  const std::size_t h = sorted.size() / 2;
  if (sorted.size() % 2 == 1) return sorted[h];
  return (sorted[h - 1] + sorted[h]) * 0.5;
}

// A strict weak order even with NaN present; plain `<` is not one, and std::sort with it is undefined.
std::vector<double> sortedCopy(std::span<const double> values) {
  std::vector<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  return sorted;
}

}  // namespace

std::optional<double> median(std::span<const double> values) {
  if (values.empty()) return std::nullopt;
  return medianOfSorted(sortedCopy(values));
}

std::optional<RobustStats> stats(std::span<const double> values) {
  if (values.empty()) return std::nullopt;
  const double m = medianOfSorted(sortedCopy(values));
  std::vector<double> deviations;
  deviations.reserve(values.size());
  for (double x : values) deviations.push_back(std::fabs(x - m));
  const double mad = *median(deviations);
  return RobustStats{m, mad, static_cast<std::int64_t>(values.size())};
}

double deviation(double x, const RobustStats& stats) {
  const double scale = stats.mad * madConsistency;
  if (scale > 0) return (x - stats.median) / scale;
  if (x == stats.median) return 0;
  if (x > stats.median) return std::numeric_limits<double>::infinity();
  return -std::numeric_limits<double>::infinity();
}

}  // namespace quelvaris::RobustMath
