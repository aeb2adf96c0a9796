/*
 * Checks that json_tape::Document accepts and refuses the same texts as the strict reader, and
 * that it reads integers only when their value is exact and in range. It also checks that a
 * repeated key is read by its last value, that null counts as missing, and that conversion gives
 * the same Json value json::parse gives. Each table test runs every case under SCOPED_TRACE, so a
 * failure names its input.
 */
#include "Foundation/JsonTape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "Foundation/Json.h"

namespace quelvaris {
namespace {

// Builds depth opening brackets followed by as many closing ones, so the text nests exactly depth
// levels; for example nested(2) is "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonTapeTest, RefusesWhatTheStrictReaderRefuses) {
  struct Case {
    std::string text;
    bool readable;
  };
  // The first four rows sit on either side of json::kNestingLimit. An object counts as one level,
  // so an array nested kNestingLimit - 1 deep under a key reaches the limit and one more level
  // passes it. Other rows cover trailing text, a second document, empty input, a leading zero, a
  // trailing comma, and an exponent too large for a double (1e400) beside one that only underflows
  // (1e-400).
  const Case cases[] = {
      {nested(json::kNestingLimit), true},
      {nested(json::kNestingLimit + 1), false},
      {"{\"a\":" + nested(json::kNestingLimit - 1) + "}", true},
      {"{\"a\":" + nested(json::kNestingLimit) + "}", false},
      {"\xEF\xBB\xBF{}", true},
      {"{} x", false},
      {"{}{}", false},
      {"", false},
      {"[\"\xFF\"]", false},
      {"[1e400]", false},
      {"[1e-400]", true},
      {"[01]", false},
      {"{\"a\":1,}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    if (c.readable) {
      EXPECT_NO_THROW(json_tape::Document{c.text});
    } else {
      EXPECT_THROW(json_tape::Document{c.text}, JsonError);
    }
  }
}

TEST(JsonTapeTest, IntegerFieldsTakeExactIntegersInRange) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> asInt64;
    std::optional<std::uint64_t> asUInt64;
    std::optional<std::int32_t> asInt32;
  };
  // A nullopt field means that reading at that width must throw JsonError. A zero fraction or an
  // exponent counts by its value, so 1e3 reads as 1000; 2^63 written either way fits only uint64,
  // -2^63 only int64, and 2^64 none.
  const Case cases[] = {
      {"2", 2, 2u, 2},
      {"2.0", 2, 2u, 2},
      {"1e3", 1000, 1000u, 1000},
      {"-0.0", 0, 0u, 0},
      {"-1", -1, std::nullopt, -1},
      {"2.5", std::nullopt, std::nullopt, std::nullopt},
      {"2147483648", 2147483648, 2147483648u, std::nullopt},
      {"9223372036854775807", 9223372036854775807, 9223372036854775807u, std::nullopt},
      {"9223372036854775808", std::nullopt, 9223372036854775808u, std::nullopt},
      {"9.223372036854775808e18", std::nullopt, 9223372036854775808u, std::nullopt},
      {"-9223372036854775808", INT64_MIN, std::nullopt, std::nullopt},
      {"-9.223372036854775808e18", INT64_MIN, std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, UINT64_MAX, std::nullopt},
      {"1.8446744073709551616e19", std::nullopt, std::nullopt, std::nullopt},
      {"\"3\"", std::nullopt, std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const json_tape::Document document{std::string_view(c.text)};
    const auto value = document.root();
    // read is called only inside the check, so a read that throws is caught by EXPECT_THROW
    // instead of escaping the loop.
    auto check = [&](auto expected, auto read) {
      if (expected) {
        EXPECT_EQ(read(), *expected);
      } else {
        EXPECT_THROW(read(), JsonError);
      }
    };
    check(c.asInt64, [&] { return json_tape::integer<std::int64_t>(value, "n"); });
    check(c.asUInt64, [&] { return json_tape::integer<std::uint64_t>(value, "n"); });
    check(c.asInt32, [&] { return json_tape::integer<std::int32_t>(value, "n"); });
  }
}

TEST(JsonTapeTest, MembersCountTheLastValueAndNullAsMissing) {
  const json_tape::Document document{std::string_view(R"({"a":1,"b":2,"a":3,"c":4,"c":null,"d":"x"})")};
  const auto object = json_tape::object(document.root(), "object");
  // members answers every name in one call, in the order asked: a is written twice and the later 3
  // wins, c ends on null and so counts as missing, and e never appears.
  const auto m = json_tape::members(object, std::array<std::string_view, 4>{"a", "b", "c", "e"});
  EXPECT_EQ(json_tape::number(json_tape::required(m[0], "a"), "a"), 3);
  EXPECT_EQ(json_tape::number(json_tape::required(m[1], "b"), "b"), 2);
  EXPECT_FALSE(m[2]);
  EXPECT_FALSE(m[3]);
  EXPECT_THROW(json_tape::required(m[3], "e"), JsonError);
  // Asking the string member d for a number or an array throws, while string reads it.
  EXPECT_THROW(json_tape::number(object["d"].value(), "d"), JsonError);
  EXPECT_THROW(json_tape::array(object["d"].value(), "d"), JsonError);
  EXPECT_EQ(json_tape::string(object["d"].value(), "d"), "x");
}

TEST(JsonTapeTest, ConvertsToTheDocumentJsonParseGives) {
  const std::string text =
      R"({"a":[1,-2,2.0,-0.0,1e3,18446744073709551615,"t\u00e9",true,null,{}],"b":{"c":[[]],"c":5},"d":0.1})";
  const Json converted = json_tape::toJson(json_tape::Document{text}.root());
  // The same text is read once from a std::string and once from a string_view, and both
  // conversions must dump alike.
  EXPECT_EQ(json::dump(json_tape::toJson(json_tape::Document{std::string_view(text)}.root())), json::dump(converted));
  const Json parsed = json::parse(text);
  // Equal values and equal dumps are both checked; b holds the key c twice, and the first element
  // 1 must come out as an unsigned integer.
  EXPECT_EQ(converted, parsed);
  EXPECT_EQ(json::dump(converted), json::dump(parsed));
  EXPECT_TRUE(converted["a"][0].is_number_unsigned());
}

}  // namespace
}  // namespace quelvaris
