/*
 * Checks MovingAverage::updated against a table: with no prior average the observation is returned
 * as it is, and otherwise the average moves 3% of the gap towards the observation.
 */
#include "Detection/MovingAverage.h"

#include <gtest/gtest.h>

#include <optional>

namespace quelvaris {
namespace {

TEST(MovingAverageUpdated, StartsAtTheFirstObservationThenMovesThreePercent) {
  struct Case {
    std::optional<double> average;
    double observation;
    double expected;
  };
  // 10 + 0.03 × (20 − 10) = 10.3, and towards 0 it falls by 0.3 to 9.7.
  const Case cases[] = {
      {std::nullopt, 12, 12},
      {10, 20, 10.3},
      {10, 0, 9.7},
      {10, 10, 10},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(MovingAverage::updated(c.average, c.observation), c.expected);
  }
}

}  // namespace
}  // namespace quelvaris
