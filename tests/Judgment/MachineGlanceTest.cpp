/*
 * Fixes how MachineGlance classifies a resource share against its usual level and how it words the
 * result. shape chooses a spike with its multiple, a duration, or a near-zero baseline;
 * multipleText renders a ratio; and sentence combines the shape with the resource name and a
 * duration phrase.
 */
#include "Judgment/MachineGlance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quelvaris {
namespace {

using MachineGlance::Resource;
using MachineGlance::Shape;

// With 3 and 1 as the last two arguments: 45/5 = 9 gives spike(9), and 15/5 = 3 is still a spike,
// so the threshold itself counts. 12/10 = 1.2 gives duration. A usual level of 0.5 gives
// nearZeroBaseline even though 12/0.5 = 24, so that check comes first. A NaN in any input gives
// duration.
TEST(MachineGlanceTest, ShapeOfTheCurrentShare) {
  const double nan = std::nan("");
  EXPECT_EQ(MachineGlance::shape(45, 5, 3, 1), Shape::spike(9));
  EXPECT_EQ(MachineGlance::shape(15, 5, 3, 1), Shape::spike(3));
  EXPECT_EQ(MachineGlance::shape(12, 10, 3, 1), Shape::duration());
  EXPECT_EQ(MachineGlance::shape(12, 0.5, 3, 1), Shape::nearZeroBaseline());
  EXPECT_EQ(MachineGlance::shape(12, nan, 3, 1), Shape::duration());
  EXPECT_EQ(MachineGlance::shape(nan, 5, 3, 1), Shape::duration());
  EXPECT_EQ(MachineGlance::shape(12, 5, nan, 1), Shape::duration());
}

TEST(MachineGlanceTest, ShapesCompareByKindAndSpikeMultiple) {
  EXPECT_NE(Shape::spike(3), Shape::spike(3.5));
  // The multiple is compared exactly, so two NaN spikes are unequal.
  EXPECT_NE(Shape::spike(std::nan("")), Shape::spike(std::nan("")));
  EXPECT_NE(Shape::spike(0), Shape::duration());
  EXPECT_EQ(Shape::duration(), Shape::duration());
  EXPECT_NE(Shape::duration(), Shape::nearZeroBaseline());
}

// Below 10 the ratio keeps one decimal, dropped when whole, with ties rounding up: 3.25 gives 3.3,
// 2.96 gives 3, and 9.96 rounds to 10. From 10 it is rounded to a whole number, so 12.5 gives 13.
// A million or more, including infinity, becomes "over a million". Negatives and NaN are printed
// as they are.
TEST(MachineGlanceTest, MultipleText) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, std::string>> cases = {
      {3.25, "about 3.3×"},
      {2.96, "about 3×"},
      {1, "about 1×"},
      {9.96, "about 10×"},
      {10, "about 10×"},
      {12.5, "about 13×"},
      {999'999.4, "about 999999×"},
      {1'000'000, "over a million×"},
      {inf, "over a million×"},
      {-2.25, "about -2.3×"},
      {-1e30, "about -1000000000000000019884624838656.0×"},
      {std::nan(""), "about nan×"},
  };
  for (const auto& [ratio, text] : cases) {
    EXPECT_EQ(MachineGlance::multipleText(ratio), text) << ratio;
  }
}

TEST(MachineGlanceTest, Sentence) {
  struct Case {
    Resource resource;
    double current;
    double usual;
    bool durationMatters;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Resource::processor, 45, 5, true, "about 45% of your total processing power, about 9× its usual"},
      {Resource::memory, 12, 10, true, "about 12% of your memory, a little more than usual"},
      {Resource::memory, 12, 0.5, true, "about 12% of your memory, normally almost none"},
      {Resource::processor, 12, 0.5, true, "about 12% of your total processing power, normally almost none"},
      {Resource::processor, 12, 10, true, "about 12% of your total processing power, but non-stop for 2 hours"},
      {Resource::processor, 12, 10, false, "about 12% of your total processing power, above its usual"},
      {Resource::memory, 0.2, std::nan(""), false, "less than 1% of your memory, a little more than usual"},
  };
  // Memory shares near their usual level read "a little more than usual" even when durationMatters
  // is set, while processor shares get the "but non-stop" duration phrase. A share under 1% prints
  // as "less than 1%".
  for (const Case& c : cases) {
    EXPECT_EQ(MachineGlance::sentence(c.resource, c.current, c.usual, "for 2 hours", c.durationMatters, 3, 1), c.text);
  }
}

}  // namespace
}  // namespace quelvaris
