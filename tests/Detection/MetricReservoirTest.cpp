/*
 * Checks that MetricReservoir keeps only its newest sixty values, oldest first, whether it is
 * filled by add or built from a longer list.
 */
#include "Detection/MetricReservoir.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace quelvaris {
namespace {

std::vector<double> range(double first, double last) {
  std::vector<double> values(static_cast<std::size_t>(last - first + 1));
  std::iota(values.begin(), values.end(), first);
  return values;
}

TEST(MetricReservoirAdd, KeepsTheMostRecentSixtyValuesOldestFirst) {
  MetricReservoir reservoir;
  for (double x = 1; x <= 60; ++x) reservoir.add(x);
  EXPECT_EQ(reservoir.values, range(1, 60));
  reservoir.add(61);
  EXPECT_EQ(reservoir.values, range(2, 61));
}

TEST(MetricReservoirAdd, TrimsAnOverlongListItWasGiven) {
  // One add trims the given 100 values to the newest 60, 42 through 101.
  MetricReservoir reservoir{range(1, 100)};
  reservoir.add(101);
  EXPECT_EQ(reservoir.values, range(42, 101));
}

}  // namespace
}  // namespace quelvaris
