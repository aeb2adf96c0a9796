/*
 * Checks RobustStats' JSON form: toJson writes median, mad and count, and fromJson reads them
 * back. Malformed input and values JSON cannot hold raise JsonError.
 */
#include "Detection/RobustStats.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "Foundation/Json.h"

namespace quelvaris {
namespace {

TEST(RobustStatsJson, WritesTheThreeKeysAndReadsThemBack) {
  const RobustStats stats{3.5, 0.25, 12};
  // Keys come out in the order median, mad, count with no spaces, and reading the output gives an
  // equal value.
  EXPECT_EQ(json::dump(stats.toJson()), R"({"median":3.5,"mad":0.25,"count":12})");
  EXPECT_EQ(RobustStats::fromJson(json::parse(json::dump(stats.toJson()))), stats);
  // Integers are numbers too; unknown keys are ignored.
  EXPECT_EQ(RobustStats::fromJson(json::parse(R"({"median":3,"mad":0,"count":1,"extra":true})")),
            (RobustStats{3, 0, 1}));
}

TEST(RobustStatsJson, RefusesMissingKeysWrongTypesAndNonFiniteNumbers) {
  // Each text fails for one reason: a missing key, null, a string, a fractional count, a count one
  // past the largest int64 (2^63), or a top level that is not an object.
  const char* unreadable[] = {
      R"({"mad":1,"count":1})",
      R"({"median":1,"count":1})",
      R"({"median":1,"mad":1})",
      R"({"median":null,"mad":1,"count":1})",
      R"({"median":"1","mad":1,"count":1})",
      R"({"median":1,"mad":1,"count":1.5})",
      R"({"median":1,"mad":1,"count":9223372036854775808})",
      R"([1,1,1])",
  };
  for (const char* text : unreadable) {
    SCOPED_TRACE(text);
    EXPECT_THROW(RobustStats::fromJson(json::parse(text)), JsonError);
  }
  const double inf = std::numeric_limits<double>::infinity();
  // JSON has no literal for infinity or NaN, so writing either throws instead of producing output.
  EXPECT_THROW((RobustStats{inf, 0, 1}.toJson()), JsonError);
  EXPECT_THROW((RobustStats{0, std::numeric_limits<double>::quiet_NaN(), 1}.toJson()), JsonError);
}

}  // namespace
}  // namespace quelvaris
