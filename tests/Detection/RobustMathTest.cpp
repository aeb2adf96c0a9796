/*
 * Checks RobustMath's median, its statistics (median, unscaled MAD and count) and its scaled
 * deviation against fixed tables. It then checks that results do not depend on input order, even
 * with NaNs present. A randomized run compares every result bit for bit with a reference that
 * fully sorts in IEEE total order. RobustStats values flow from stats() into deviation(), so both
 * must agree on how NaN, signed zero and infinity are ordered.
 */
#include "Detection/RobustMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <compare>
#include <cstdint>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace quelvaris {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sorted {4,1,3,2} is 1,2,3,4, so the median is (2 + 3) / 2 = 2.5. Sorted {7,7,7,1} is 1,7,7,7, so
// it is (7 + 7) / 2 = 7. An empty list has no median.
TEST(RobustMathMedian, TakesTheMiddleOrTheMeanOfTheTwoMiddleValues) {
  struct Case {
    std::vector<double> values;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{3}, 3},
      {{4, 1, 3, 2}, 2.5},
      {{5, -1, 2}, 2},
      {{7, 7, 7, 1}, 7},
      {{-kInf, 1, kInf}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values));
    EXPECT_EQ(RobustMath::median(c.values), c.expected);
  }
}

// median reads its input through a const view and must not reorder the caller's vector.
TEST(RobustMathMedian, LeavesItsInputUnsorted) {
  const std::vector<double> values{3, 1, 2};
  EXPECT_EQ(RobustMath::median(values), 2);
  EXPECT_EQ(values, (std::vector<double>{3, 1, 2}));
}

// A list holding NaN has no defined median, but sorting it must stay well defined: the statistics may not depend
// on the order in which the values arrive.
TEST(RobustMathMedian, ListsHoldingNaNGiveTheSameResultInEveryOrder) {
  const std::vector<std::vector<double>> lists{
      {kNaN, 1, 2},
      {kNaN, -kNaN, 5, 1, 3},
      {kNaN, kNaN, 4, 0},
      {-kNaN, 1, -0.0, 0.0, 3},
  };
  // Comparing bit patterns rather than values makes NaN equal to itself and tells -0.0 from 0.0,
  // so a difference in either sign shows.
  const auto bits = [](double value) { return std::bit_cast<std::uint64_t>(value); };
  for (const auto& values : lists) {
    const RobustStats first = *RobustMath::stats(values);
    // The index vector starts sorted, so next_permutation visits every other ordering once before
    // returning false. For five values that is 119 more orderings after the original one held in
    // first.
    std::vector<std::size_t> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    while (std::next_permutation(order.begin(), order.end())) {
      std::vector<double> shuffled;
      for (std::size_t i : order) shuffled.push_back(values[i]);
      const RobustStats again = *RobustMath::stats(shuffled);
      ASSERT_EQ(bits(again.median), bits(first.median)) << ::testing::PrintToString(shuffled);
      ASSERT_EQ(bits(again.mad), bits(first.mad)) << ::testing::PrintToString(shuffled);
    }
  }
  // Positive NaNs sort after every number, negative ones before.
  EXPECT_EQ(RobustMath::median(std::vector<double>{kNaN, 1, 2}), 2);
  EXPECT_EQ(RobustMath::median(std::vector<double>{-kNaN, 1, 2}), 1);
}

// The MAD is the median of |x − median| and is left unscaled. For {-4,0,4,8} the median is (0 + 4)
// / 2 = 2, and the sorted deviations 2,2,6,6 give (2 + 6) / 2 = 4.
TEST(RobustMathStats, GivesUnscaledMedianAndMadWithTheCount) {
  struct Case {
    std::vector<double> values;
    RobustStats expected;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 100}, {3, 1, 5}},  // deviations 2, 1, 0, 1, 97
      {{42}, {42, 0, 1}},
      {{10, 10, 10, 10}, {10, 0, 4}},
      {{1, 3}, {2, 1, 2}},
      {{-4, 0, 4, 8}, {2, 4, 4}},  // deviations 6, 2, 2, 6
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values));
    EXPECT_EQ(RobustMath::stats(c.values), c.expected);
  }
  EXPECT_EQ(RobustMath::stats(std::vector<double>{}), std::nullopt);
}

// The deviation is (x − median) / (mad × 1.4826), so 13 from {10, 2} gives 3 / 2.9652 ≈ 1.0117.
// When the spread is zero, negative or NaN, the result is an infinity signed by x − median, or 0
// when x equals the median. A NaN x or median yields −∞.
TEST(RobustMathDeviation, MeasuresInScaledMadsWithSignedInfinitiesForNoSpread) {
  struct Case {
    double x;
    RobustStats stats;
    double expected;
  };
  const Case cases[] = {
      {10, {10, 0, 5}, 0},
      {11, {10, 0, 5}, kInf},
      {9, {10, 0, 5}, -kInf},
      {13, {10, 2, 5}, 3 / 2.9652},
      {7, {10, 2, 0}, -3 / 2.9652},  // the count plays no part
      {11, {10, -1, 5}, kInf},       // a negative spread counts as none
      {9, {10, kNaN, 5}, -kInf},     // so does an undefined one
      {10, {10, kNaN, 5}, 0},
      {kNaN, {10, 0, 5}, -kInf},
      {10, {kNaN, 0, 5}, -kInf},
      {kInf, {10, 0, 5}, kInf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << " from {" << c.stats.median << ", " << c.stats.mad << "}");
    EXPECT_DOUBLE_EQ(RobustMath::deviation(c.x, c.stats), c.expected);
  }
  EXPECT_NEAR(RobustMath::deviation(13, {10, 2, 5}), 1.0117, 1e-4);
  // The constant is checked exactly, since the tabled divisors above are written as 2 × 1.4826.
  EXPECT_EQ(RobustMath::madConsistency, 1.4826);
}

// The statistics by full sorts in IEEE total order, as they were computed before selection replaced the sorts:
// the reference that every result must equal bit for bit.
std::optional<RobustStats> statsBySorting(std::span<const double> values) {
  if (values.empty()) return std::nullopt;
  auto medianOf = [](std::vector<double> sorted) {
    // std::strong_order places −NaN before −∞ and +NaN after +∞, and -0.0 before 0.0, which gives
    // the order the selection must reproduce.
    std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    // For odd sizes h is the middle index (5 → 2). For even sizes the mean of indices h − 1 and h
    // is taken (4 → 1 and 2).
    const std::size_t h = sorted.size() / 2;
    return sorted.size() % 2 == 1 ? sorted[h] : (sorted[h - 1] + sorted[h]) * 0.5;
  };
  const double m = medianOf(std::vector<double>(values.begin(), values.end()));
  std::vector<double> deviations;
  // fabs turns a zero deviation into +0.0 whatever the sign of x or m.
  for (double x : values) deviations.push_back(std::fabs(x - m));
  return RobustStats{m, medianOf(deviations), static_cast<std::int64_t>(values.size())};
}

TEST(RobustMathStats, SelectionGivesTheSortsResultsBitForBit) {
  // A fixed seed makes every run draw the same 20000 lists, so a failure reported with its values
  // can be reproduced.
  std::mt19937_64 random(3);
  std::lognormal_distribution<double> usage(2.0, 1.5);
  const double special[] = {0.0, -0.0, 1.0, -1.0, kInf, -kInf, 5e-324, 1.7976931348623157e308};
  for (int round = 0; round < 20000; ++round) {
    // Lists hold between 1 and 70 values.
    const std::size_t count = 1 + random() % 70;
    // Few distinct values make ties; signed zeros, infinities and extremes now and then.
    const std::uint64_t distinct = round % 3 == 0 ? 1 + random() % 4 : 0;
    std::vector<double> values;
    for (std::size_t i = 0; i < count; ++i) {
      if (distinct != 0) {
        // On every third round the values are k × 0.5 with k below distinct, which is at most four
        // different values.
        values.push_back(static_cast<double>(random() % distinct) * 0.5);
      } else if (round % 7 == 1 && random() % 4 == 0) {
        // On rounds where round % 7 == 1, about one draw in four is taken from the special values.
        values.push_back(special[random() % std::size(special)]);
      } else {
        values.push_back(random() % 2 == 0 ? usage(random) : -usage(random));
      }
    }
    const auto expected = *statsBySorting(values);
    const auto actual = *RobustMath::stats(values);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(actual.median), std::bit_cast<std::uint64_t>(expected.median))
        << ::testing::PrintToString(values);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(actual.mad), std::bit_cast<std::uint64_t>(expected.mad))
        << ::testing::PrintToString(values);
    ASSERT_EQ(actual.count, expected.count);
    // median on its own must also match the reference median, not just stats.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*RobustMath::median(values)),
              std::bit_cast<std::uint64_t>(expected.median));
  }
}

}  // namespace
}  // namespace quelvaris
