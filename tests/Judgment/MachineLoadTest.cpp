/*
 * Checks three pure helpers of MachineLoad: turning a per-core processor percentage into a share
 * of the whole machine, turning a memory amount into a share of physical memory, and rounding a
 * percentage into approximate wording. Each case sits on an edge: zero or negative core counts,
 * NaN, infinities and exact halves.
 */
#include "Judgment/MachineLoad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quelvaris {
namespace {

TEST(MachineLoadTest, ProcessorShareOfTheWholeMachine) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // Each tuple is per-core percent, core count and expected share. 800 on 8 cores gives 100, and
  // 900 on 8 would be 112.5 but is capped at 100. A core count of 0 or below returns the input
  // unchanged (400). Negative and NaN input give 0, and +inf gives 100. 1 on 3 must equal 1.0 / 3
  // exactly.
  const std::vector<std::tuple<double, std::int64_t, double>> cases = {
      {800, 8, 100}, {400, 8, 50}, {900, 8, 100}, {400, 0, 400}, {400, -2, 400},
      {-10, 4, 0},   {nan, 4, 0},  {inf, 4, 100}, {-inf, 4, 0},  {1, 3, 1.0 / 3},
  };
  for (const auto& [perCore, cores, share] : cases) {
    EXPECT_EQ(MachineLoad::machineCPUPercent(perCore, cores), share) << perCore << " on " << cores;
  }
  // NaN on zero cores stays NaN, while NaN on 4 cores gives 0, so a non-positive core count passes
  // the input through before any clamping.
  EXPECT_TRUE(std::isnan(MachineLoad::machineCPUPercent(nan, 0)));
}

TEST(MachineLoadTest, MemoryShareOfPhysicalMemory) {
  // The first argument is counted in units of 1'048'576 bytes: 1024 × 1'048'576 / 8'589'934'592 =
  // 0.125, which is 12.5%. Likewise 0.5 of 1'048'576 bytes is 50%. A zero total gives 0 rather
  // than dividing by it.
  EXPECT_EQ(MachineLoad::memoryPercent(1024, 8'589'934'592), 12.5);
  EXPECT_EQ(MachineLoad::memoryPercent(1024, 0), 0);
  EXPECT_EQ(MachineLoad::memoryPercent(0.5, 1'048'576), 50);
}

TEST(MachineLoadTest, ApproximatePercentText) {
  // Anything below 1, including 0, negatives and NaN, reads "less than 1%". Halves round up (1.5 →
  // 2, 2.5 → 3, 99.5 → 100), and results are capped at 100 (250 and infinity).
  const std::vector<std::pair<double, std::string>> cases = {
      {0.99, "less than 1%"},  {-5, "less than 1%"},       {std::nan(""), "less than 1%"},
      {0, "less than 1%"},     {1, "about 1%"},            {1.5, "about 2%"},
      {2.5, "about 3%"},       {99.4, "about 99%"},        {99.5, "about 100%"},
      {100, "about 100%"},     {250, "about 100%"},        {std::numeric_limits<double>::infinity(), "about 100%"},
  };
  for (const auto& [percent, text] : cases) {
    EXPECT_EQ(MachineLoad::approxPercent(percent), text) << percent;
  }
}

}  // namespace
}  // namespace quelvaris
