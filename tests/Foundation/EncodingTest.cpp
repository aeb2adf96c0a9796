/*
 * Checks the foundation encoders against fixed vectors, with no state shared between tests. Date
 * converts between Unix seconds and seconds counted from a reference point 978307200 Unix seconds
 * on. doubleText writes the shortest text that round-trips, in plain notation. UUID::random yields
 * distinct version-4 identifiers, and UUID::parse accepts only the hyphenated 36-character form,
 * in either case. Base64 encodes and decodes the usual vectors and refuses any other shape.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "Foundation/Base64.h"
#include "Foundation/Date.h"
#include "Foundation/DoubleText.h"
#include "Foundation/UUID.h"

namespace quelvaris {
namespace {

TEST(DateTest, ConvertsToAndFromUnixTime) {
  // 978307200 Unix seconds is the reference point itself, so it maps to 0. Going the other way,
  // 1.5 seconds after it is 978307201.5 Unix seconds.
  EXPECT_EQ(Date::fromUnixSeconds(978307200).secondsSinceReferenceDate, 0);
  EXPECT_EQ(Date{1.5}.unixSeconds(), 978307201.5);
  EXPECT_EQ(Date{10}.timeIntervalSince(Date{4}), 6);
  EXPECT_LT(Date{1}, Date{2});
}

TEST(DoubleTextTest, ShortestRoundTripInPlainNotation) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},       {-0.0, "-0.0"},         {1.0, "1.0"},          {0.1, "0.1"},
      {1.5, "1.5"},       {-2.25, "-2.25"},       {1e21, "1000000000000000000000.0"},
      {1e-7, "0.0000001"}, {123456789.125, "123456789.125"}, {0.30000000000000004, "0.30000000000000004"},
      {std::nan(""), "nan"}, {INFINITY, "inf"}, {-INFINITY, "-inf"},
  };
  // The expected texts show the rules: 1e21 is written as all its digits plus ".0", never in
  // exponent form, and 1e-7 is written as 0.0000001.
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(doubleText(value), text);
    if (std::isfinite(value)) {
      // For finite values, reading the text back with stod must give the same double. This is why
      // 0.30000000000000004 needs all 17 digits. NaN and the infinities have no such round trip
      // and are compared as text only.
      EXPECT_EQ(std::stod(doubleText(value)), value);
    }
  }
}

TEST(UUIDTest, RandomIsVersion4UpperCaseAndParsesBack) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const auto uuid = UUID::random();
    const auto text = uuid.uuidString();
    ASSERT_EQ(text.size(), 36u);
    // Position 14 holds the version digit, which must be 4. Position 19 holds the variant, which
    // must be one of 8, 9, A or B.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
    EXPECT_EQ(UUID::parse(text), uuid);
    seen.insert(text);
  }
  // All 100 draws were distinct.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(UUIDTest, ParseAcceptsEitherCaseAndRejectsOtherShapes) {
  const auto upper = UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  ASSERT_TRUE(upper);
  EXPECT_EQ(UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), upper);
  EXPECT_EQ(upper->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // Refused shapes: empty, no hyphens, 35 characters, a non-hex 'G', a hyphen one place early, and
  // braces in place of the first and last characters.
  for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                          "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",
                          "{621E1F8-C36C-495A-93FC-0C247A3E6E5F}"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(UUID::parse(bad));
  }
}

TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
  // "\xFB\xFF" encodes to text that uses both '+' and '/', so the standard alphabet is checked and
  // not the URL-safe one.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "+/8="},
  };
  for (const auto& [bytes, text] : vectors) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64Encode(bytes), text);
    EXPECT_EQ(base64Decode(text), bytes);
  }
}

TEST(Base64Test, StrictDecodingRefusesEverythingElse) {
  // Refused: missing padding, excess padding, whitespace, '-' and '_', "Zh==" and "Zm9=" whose
  // leftover bits are not zero, padding before the end, and data after padding.
  for (const char* bad : {"Zg", "Zg=", "Zg===", "Z===", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v", "Zh==", "Zm9=",
                          "Zg==Zg==", "=Zm9", "Zm=v"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(base64Decode(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace quelvaris
