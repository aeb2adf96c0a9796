/*
 * Checks SeasonalSummary::add, which keeps exact statistics while it holds up to four values in
 * warmup. On the fifth value it computes them from all five and clears the list, then updates the
 * median and MAD by clipped streaming steps with constant memory. The count covers every value
 * added and saturates at the int64 maximum. stats() reports the current median, MAD and count as
 * RobustStats.
 */
#include "Detection/SeasonalSummary.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quelvaris {
namespace {

// Feeds the values one by one into a fresh summary, in the order given.
SeasonalSummary fed(const std::vector<double>& values) {
  SeasonalSummary summary;
  for (double x : values) summary.add(x);
  return summary;
}

TEST(SeasonalSummaryAdd, WarmsUpWithExactStatisticsThenDropsTheList) {
  struct Case {
    std::vector<double> values;
    SeasonalSummary expected;
  };
  // For {10,12,11,13} the median is 11.5, and the deviations 1.5, 0.5, 0.5, 1.5 give a MAD of 1.
  // The fifth value 9 gives median 11 and deviations 0,1,1,2,2, so the MAD is 1, and the warmup
  // list is empty from then on.
  const Case cases[] = {
      {{}, {0, 0, 0, {}}},
      {{10}, {10, 0, 1, {10}}},
      {{10, 12}, {11, 1, 2, {10, 12}}},
      {{10, 12, 11, 13}, {11.5, 1, 4, {10, 12, 11, 13}}},
      {{10, 12, 11, 13, 9}, {11, 1, 5, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values));
    EXPECT_EQ(fed(c.values), c.expected);
  }
}

TEST(SeasonalSummaryAdd, StreamsWithClippedSteps) {
  struct Case {
    const char* name;
    std::vector<double> values;
    double median;
    double mad;
  };
  const Case cases[] = {
      // scale 1, clip 3: the step towards 100 is clipped from 89 to 3.
      {"outlier", {10, 12, 11, 13, 9, 100}, 11.3, 1.2},
      // scale 0 falls back to 5% of the new value: 0.2, clip 0.6.
      {"zero spread", {0, 0, 0, 0, 0, 4}, 0.06, 0.06},
      {"zero stays zero", {0, 0, 0, 0, 0, 0}, 0, 0},
      // mad 0 is below 5% of the median 100, so the spread is 5: clip 15, step -15 towards 0.
      {"spread floor", {100, 100, 100, 100, 100, 0}, 98.5, 1.5},
      // an unclipped step: 11 + 0.1 x 1 = 11.1; r = |12 - 11.1| = 0.9; mad 1 + 0.1 x (0.9 - 1) = 0.99.
      {"small step", {10, 12, 11, 13, 9, 12}, 11.1, 0.99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SeasonalSummary summary = fed(c.values);
    // The count includes the five warmup values, so one streamed value makes it 6.
    EXPECT_EQ(summary.count, 6);
    EXPECT_TRUE(summary.warmup.empty());
    EXPECT_NEAR(summary.median, c.median, 1e-12);
    EXPECT_NEAR(summary.mad, c.mad, 1e-12);
  }
}

// The seven values cycle through 50 to 56, and the median must settle strictly inside that range.
TEST(SeasonalSummaryAdd, KeepsConstantSizeAndCountsEveryValue) {
  SeasonalSummary summary;
  for (int i = 0; i < 1000; ++i) summary.add(50 + (i % 7));
  EXPECT_EQ(summary.count, 1000);
  EXPECT_TRUE(summary.warmup.empty());
  EXPECT_GT(summary.median, 50);
  EXPECT_LT(summary.median, 56);
  EXPECT_EQ(summary.stats(), (RobustStats{summary.median, summary.mad, 1000}));
}

// The count stays at the int64 maximum instead of overflowing, while the median still steps: 10 +
// 0.1 × 1 = 10.1.
TEST(SeasonalSummaryAdd, StopsCountingAtTheLargestCount) {
  SeasonalSummary summary{10, 1, std::numeric_limits<std::int64_t>::max(), {}};
  summary.add(11);
  EXPECT_EQ(summary.count, std::numeric_limits<std::int64_t>::max());
  EXPECT_NEAR(summary.median, 10.1, 1e-12);
}

}  // namespace
}  // namespace quelvaris
