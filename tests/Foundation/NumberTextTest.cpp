/*
 * Tests the number formatting helpers. fixedText writes a fixed number of decimals as printf does,
 * and zeroPadded widens an integer with leading zeros. roundedToInt64 and truncatedToInt64 convert
 * a double to int64, giving nullopt outside the signed 64-bit range.
 */
#include "Foundation/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

namespace quelvaris {
namespace {

TEST(NumberTextTest, FixedTextRoundsLikePrintf) {
  const double inf = std::numeric_limits<double>::infinity();
  // Ties are decided on the double's exact binary value: 0.125, 0.375 and 3.25 are exact, so they
  // round to the even digit (0.12, 0.38, 3.2). -1e30 and the largest double print every digit of
  // their binary value.
  const std::vector<std::tuple<double, int, std::string>> cases = {
      {12.34, 1, "12.3"},  {-0.06, 1, "-0.1"},      {0.125, 2, "0.12"}, {0.375, 2, "0.38"},
      {3.25, 1, "3.2"},    {1e15, 1, "1000000000000000.0"}, {0.5, 2, "0.50"}, {-0.0, 1, "-0.0"},
      {2.0, 0, "2"},       {inf, 1, "inf"},         {-inf, 2, "-inf"},
      {-1e30, 1, "-1000000000000000019884624838656.0"},
      {std::numeric_limits<double>::max(), 1, "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632766878171540458953514382464234321326889464182768467546703537516986049910576551282076245490090389328944075868508455133942304583236903222948165808559332123348274797826204144723168738177180919299881250404026184124858368.0"},
  };
  for (const auto& [value, decimals, text] : cases) {
    EXPECT_EQ(fixedText(value, decimals), text) << value;
  }
  EXPECT_EQ(fixedText(std::nan(""), 1), "nan");
}

TEST(NumberTextTest, RoundsHalvesAwayFromZeroWithinTheSigned64BitRange) {
  const double two63 = 9223372036854775808.0;
  // Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3. -2^63 is exactly the lowest int64,
  // and the largest double below 2^63 is 9223372036854774784. 2^63 itself, larger magnitudes,
  // infinity and NaN give nullopt.
  const std::vector<std::pair<double, std::optional<std::int64_t>>> cases = {
      {2.5, 3},
      {-2.5, -3},
      {2.4999, 2},
      {-0.4, 0},
      {-two63, std::numeric_limits<std::int64_t>::min()},
      {std::nextafter(two63, 0.0), 9223372036854774784},
      {two63, std::nullopt},
      {-1e30, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& [value, rounded] : cases) {
    EXPECT_EQ(roundedToInt64(value), rounded) << value;
  }
}

TEST(NumberTextTest, TruncatesTowardZeroWithinTheSigned64BitRange) {
  const double two63 = 9223372036854775808.0;
  // -2^63 itself converts, but the next double below it lies outside the range and gives nullopt;
  // -0.0 truncates to 0.
  const std::vector<std::pair<double, std::optional<std::int64_t>>> cases = {
      {2.9, 2},
      {-2.9, -2},
      {-0.0, 0},
      {-two63, std::numeric_limits<std::int64_t>::min()},
      {std::nextafter(-two63, -1e300), std::nullopt},
      {std::nextafter(two63, 0.0), 9223372036854774784},
      {two63, std::nullopt},
      {-std::numeric_limits<double>::infinity(), std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& [value, truncated] : cases) {
    EXPECT_EQ(truncatedToInt64(value), truncated) << value;
  }
}

TEST(NumberTextTest, ZeroPaddedLikePrintf) {
  // The width counts the minus sign, so -5 at width 4 is -005, and a width narrower than the
  // digits leaves them whole, as 2024 at width 2 and the lowest int64 show.
  const std::tuple<std::int64_t, int, const char*> cases[] = {
      {7, 2, "07"},   {2024, 2, "2024"}, {0, 4, "0000"}, {-5, 4, "-005"},
      {-5, 1, "-5"},  {12, 0, "12"},     {std::numeric_limits<std::int64_t>::min(), 2, "-9223372036854775808"},
  };
  for (const auto& [value, width, text] : cases) {
    EXPECT_EQ(zeroPadded(value, width), text) << value;
  }
}

}  // namespace
}  // namespace quelvaris
