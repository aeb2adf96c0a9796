/*
 * Checks iso8601::string and iso8601::parse. Writing drops any fraction toward the earlier whole
 * second, so -0.5 becomes the second before zero, and values beyond four-digit years are clamped
 * to the first or last second those years allow. Reading accepts only the exact form with a real
 * calendar date, and parsing what was written gives back the same Date.
 */
#include "Foundation/ISO8601.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quelvaris {
namespace {

TEST(ISO8601Test, WritesWholeSecondsInUtc) {
  struct Case {
    double unixSeconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {978307200, "2001-01-01T00:00:00Z"},
      {1781693999.9, "2026-06-17T10:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {-0.5, "1969-12-31T23:59:59Z"},
      {-62167219200.0 - 10, "0000-01-01T00:00:00Z"},
      {1e15, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(iso8601::string(Date::fromUnixSeconds(c.unixSeconds)), c.text);
}

TEST(ISO8601Test, ReadsOnlyTheExactForm) {
  EXPECT_EQ(iso8601::parse("2026-06-17T10:59:59Z"), Date::fromUnixSeconds(1781693999));
  EXPECT_EQ(iso8601::parse("1969-12-31T23:59:59Z"), Date::fromUnixSeconds(-1));
  EXPECT_EQ(iso8601::parse("2000-02-29T00:00:00Z"), Date::fromUnixSeconds(951782400));
  // Refused: fractional seconds, a numeric offset, a space separator, month 13, February 29 in a
  // non-leap year, hour 24, minute 60, a one-digit month, empty text, and a non-digit in the
  // seconds.
  const char* refused[] = {"2026-06-17T10:59:59.5Z", "2026-06-17T10:59:59+00:00", "2026-06-17 10:59:59Z",
                           "2026-13-01T00:00:00Z",   "2026-02-29T00:00:00Z",      "2026-06-17T24:00:00Z",
                           "2026-06-17T10:60:00Z",   "2026-6-17T10:59:59Z",       "",
                           "2026-06-17T10:59:5xZ"};
  for (const char* text : refused) EXPECT_FALSE(iso8601::parse(text).has_value()) << text;
}

TEST(ISO8601Test, RoundTrips) {
  // Includes a negative time more than a day before zero, and 253402300799, the last second that
  // can be written.
  for (double unix : {0.0, 1781693999.0, -86401.0, 253402300799.0})
    EXPECT_EQ(iso8601::parse(iso8601::string(Date::fromUnixSeconds(unix))), Date::fromUnixSeconds(unix));
}

}  // namespace
}  // namespace quelvaris
