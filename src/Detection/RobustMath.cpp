#include "Detection/RobustMath.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace quelvaris::RobustMath {
namespace {

// Doubles map to integers whose order is the IEEE total order of the doubles (negative NaNs first, then -infinity
// up to -0, +0 up to +infinity, positive NaNs last): a strict weak order even with NaN present, which plain `<` on
// doubles is not, and cheap to compare. The map flips every bit but the sign of a negative value, so applying it
// twice gives the double back, bit for bit.
std::int64_t totalOrderKey(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

double fromTotalOrderKey(std::int64_t key) { return std::bit_cast<double>(totalOrderKey(std::bit_cast<double>(key))); }

// Reorders keys[lo, hi) so that keys[k] holds the key a full sort would put there and every key before it is at
// most keys[k]. A quickselect whose partition loops are free of data-dependent branches: with the noisy values of
// real observations, mispredicted branches cost a comparison-based selection most of its time.
void selectKey(std::vector<std::int64_t>& keys, std::size_t k) {
  std::size_t lo = 0;
  std::size_t hi = keys.size();
  constexpr std::size_t kSmall = 16;
  while (hi - lo > kSmall) {
    const std::int64_t a = keys[lo];
    const std::int64_t b = keys[lo + (hi - lo) / 2];
    const std::int64_t c = keys[hi - 1];
    const std::int64_t pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
    // Keys below the pivot to the front.
    std::size_t below = lo;
    for (std::size_t i = lo; i < hi; ++i) {
      const std::int64_t key = keys[i];
      keys[i] = keys[below];
      keys[below] = key;
      below += key < pivot ? 1 : 0;
    }
    if (k < below) {
      hi = below;
      continue;
    }
    // Keys equal to the pivot next; there is at least one, so every round shrinks the range.
    std::size_t equal = below;
    for (std::size_t i = below; i < hi; ++i) {
      const std::int64_t key = keys[i];
      keys[i] = keys[equal];
      keys[equal] = key;
      equal += key == pivot ? 1 : 0;
    }
    if (k < equal) return;
    lo = equal;
  }
  std::sort(keys.begin() + static_cast<std::ptrdiff_t>(lo), keys.begin() + static_cast<std::ptrdiff_t>(hi));
}

// The median of the values whose keys `keys` holds, reordering them: only the middle one or two positions are
// selected, not the whole list sorted. The list must not be empty.
double selectMedian(std::vector<std::int64_t>& keys) {
  const std::size_t h = keys.size() / 2;
  selectKey(keys, h);
  const double upper = fromTotalOrderKey(keys[h]);
  if (keys.size() % 2 == 1) return upper;
  // Everything before position h is at most the key there, so the lower middle value is the largest of them.
  const double lower = fromTotalOrderKey(*std::max_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(h)));
  return (lower + upper) * 0.5;
}

std::vector<std::int64_t> keysOf(std::span<const double> values) {
  std::vector<std::int64_t> keys(values.size());
  std::transform(values.begin(), values.end(), keys.begin(), totalOrderKey);
  return keys;
}

}  // namespace

std::optional<double> median(std::span<const double> values) {
  if (values.empty()) return std::nullopt;
  auto keys = keysOf(values);
  return selectMedian(keys);
}

std::optional<RobustStats> stats(std::span<const double> values) {
  if (values.empty()) return std::nullopt;
  auto keys = keysOf(values);
  const double m = selectMedian(keys);
  for (std::size_t i = 0; i < values.size(); ++i) keys[i] = totalOrderKey(std::fabs(values[i] - m));
  const double mad = selectMedian(keys);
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
