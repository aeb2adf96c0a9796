/*
 * Tests the json helpers. json::as<T> takes a number for an integer type only when its value is
 * whole and in range, while required and optional differ in how they treat missing and null
 * members. Every parse entry refuses malformed text and NUL bytes, and a streamed parse hands one
 * array's elements to a callback and returns the rest. Writing refuses what JSON cannot hold. The
 * accepts helper turns a conversion into yes or no, so one table row checks four integer widths.
 */
#include "Foundation/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quelvaris {
namespace {

template <class T>
bool accepts(const Json& value) {
  // Reports whether json::as<T> converts value by whether it throws JsonError; any other exception
  // still escapes and fails the test.
  try {
    json::as<T>(value);
    return true;
  } catch (const JsonError&) {
    return false;
  }
}

TEST(JsonTest, IntegerFieldsAcceptOnlyExactIntegersInRange) {
  struct Case {
    const char* text;
    bool int32Ok, uint32Ok, int64Ok, uint64Ok;
  };
  // Columns are int32, uint32, int64, uint64; the integer rows walk each type's bounds, so
  // 2147483648 is one past int32 but fits uint32, and 18446744073709551616 is one past every type.
  const Case cases[] = {
      {"0", true, true, true, true},
      {"-1", true, false, true, false},
      {"2147483647", true, true, true, true},
      {"2147483648", false, true, true, true},
      {"-2147483649", false, false, true, false},
      {"4294967296", false, false, true, true},
      {"9223372036854775807", false, false, true, true},
      {"9223372036854775808", false, false, false, true},
      {"18446744073709551615", false, false, false, true},
      {"18446744073709551616", false, false, false, false},
      // Written with a fraction of zero or an exponent: the value decides, as the platform's decoder reads it.
      {"1.0", true, true, true, true},
      {"1e3", true, true, true, true},
      {"-0.0", true, true, true, true},
      {"-1.0", true, false, true, false},
      {"2147483647.0", true, true, true, true},
      {"-2147483648.0", true, false, true, false},
      {"2147483648.0", false, true, true, true},
      {"4294967295.0", false, true, true, true},
      {"4294967296.0", false, false, true, true},
      {"-2147483649.0", false, false, true, false},
      {"9007199254740993.0", false, false, true, true},  // rounds to 2^53, a whole number
      {"9223372036854775808.0", false, false, false, true},  // 2^63
      {"1e19", false, false, false, true},
      {"18446744073709551616.0", false, false, false, false},  // 2^64
      {"1e300", false, false, false, false},
      // Below the signed range: the text rounds to -2^63, which must not pass for the lowest int64.
      {"-9223372036854775809", false, false, false, false},
      {"-9223372036854775808.0", false, false, false, false},
      {"1.5", false, false, false, false},
      {"2.5", false, false, false, false},
      {"1e-1", false, false, false, false},
      {"0.9999999999", false, false, false, false},
      {"-0.5", false, false, false, false},
      {"\"1\"", false, false, false, false},
      {"true", false, false, false, false},
      {"null", false, false, false, false},
      {"[1]", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each text is parsed once, and the same value is offered to all four widths.
    const Json value = json::parse(c.text);
    EXPECT_EQ(c.int32Ok, accepts<std::int32_t>(value));
    EXPECT_EQ(c.uint32Ok, accepts<std::uint32_t>(value));
    EXPECT_EQ(c.int64Ok, accepts<std::int64_t>(value));
    EXPECT_EQ(c.uint64Ok, accepts<std::uint64_t>(value));
  }
  // The exact bounds must read back as their own values, not merely be accepted.
  EXPECT_EQ(json::as<std::uint64_t>(json::parse("18446744073709551615")), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(json::as<std::int64_t>(json::parse("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(json::as<std::int32_t>(json::parse("1e3")), 1000);
  // -2147483648.0 is a double but equals the lowest int32 exactly, so it is taken, while
  // -9223372036854775808.0 is refused in the table above.
  EXPECT_EQ(json::as<std::int32_t>(json::parse("-2147483648.0")), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(json::as<std::uint64_t>(json::parse("9223372036854775808.0")), std::uint64_t(1) << 63);
  EXPECT_EQ(json::as<std::uint64_t>(json::parse("1e19")), 10000000000000000000ULL);
  EXPECT_EQ(json::as<std::uint32_t>(json::parse("-0.0")), 0u);
  // The nearest double above -2^63 is -2^63 + 1024, that is -9223372036854774784, which lies
  // inside the range and converts exactly.
  EXPECT_EQ(json::as<std::int64_t>(json::parse("-9.2233720368547748e18")), -9223372036854774784LL);
  // No text gives these values, so they are built directly as Json: NaN and both infinities are
  // refused by both 64-bit types.
  for (const double number : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
    EXPECT_FALSE(accepts<std::int64_t>(Json(number)));
    EXPECT_FALSE(accepts<std::uint64_t>(Json(number)));
  }
}

TEST(JsonTest, DoublesAcceptIntegersButNotOtherTypes) {
  EXPECT_EQ(json::as<double>(json::parse("3")), 3.0);
  EXPECT_EQ(json::as<double>(json::parse("-2.5")), -2.5);
  EXPECT_FALSE(accepts<double>(json::parse("\"3\"")));
  EXPECT_FALSE(accepts<double>(json::parse("null")));
  // Conversion does not cross kinds: an integer is a double, but a number is neither a bool nor a
  // string.
  EXPECT_FALSE(accepts<bool>(json::parse("1")));
  EXPECT_FALSE(accepts<std::string>(json::parse("1")));
}

TEST(JsonTest, RequiredAndOptionalKeys) {
  const Json object = json::parse(R"({"a": 1, "n": null, "s": "x"})");
  // required throws for a key that is missing, null or of the wrong type; optional gives nullopt
  // for missing or null but still throws when a present value has the wrong type.
  EXPECT_EQ(json::required<std::int64_t>(object, "a"), 1);
  EXPECT_THROW(json::required<std::int64_t>(object, "missing"), JsonError);
  EXPECT_THROW(json::required<std::int64_t>(object, "n"), JsonError);
  EXPECT_THROW(json::required<std::int64_t>(object, "s"), JsonError);
  EXPECT_EQ(json::optional<std::string>(object, "missing"), std::nullopt);
  EXPECT_EQ(json::optional<std::string>(object, "n"), std::nullopt);
  EXPECT_EQ(json::optional<std::string>(object, "s"), "x");
  EXPECT_THROW(json::optional<bool>(object, "s"), JsonError);
  // Reading a member of a value that is not an object throws as well.
  EXPECT_THROW(json::required<std::int64_t>(json::parse("[1]"), "a"), JsonError);
}

TEST(JsonTest, ParseRejectsMalformedTextAndInvalidUtf8) {
  // Covers empty text, an unclosed object, trailing text, single quotes, a string that is not
  // valid UTF-8 and a trailing comma.
  for (const char* text : {"", "{", "{\"a\":1} x", "{'a':1}", "\"\xC3\x28\"", "[1,]"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(json::parse(text), JsonError);
  }
}

TEST(JsonTest, EveryEntryRefusesANulByteWhereverItStands) {
  using namespace std::string_literals;
  // Each text goes to all four entry points: the plain and ordered parses, and a streamed parse at
  // the top level and under the key entries.
  const auto refusedByEach = [](const std::string& text) {
    EXPECT_THROW(json::parse(text), JsonError);
    EXPECT_THROW(json::parseOrdered(text), JsonError);
    EXPECT_THROW(json::parse(text, json::StreamedArray{}, [](Json&&) {}), JsonError);
    EXPECT_THROW(json::parse(text, json::StreamedArray{"entries"}, [](Json&&) {}), JsonError);
  };
  // The s suffix makes std::string literals that keep every byte after the NUL, where a plain C
  // string would end at it. The NUL stands after a whole document, at the start, between tokens
  // and inside a string.
  for (const std::string& text : {
           "{\"monitoringEnabled\":false}\0junk"s,
           "[1]\0]]]"s,
           "[1]\0"s,
           "{\"entries\":[1]} \0"s,
           "\0[1]"s,
           "[1,\0 2]"s,
           "[\"a\0b\"]"s,
       }) {
    SCOPED_TRACE(::testing::PrintToString(text));
    refusedByEach(text);
  }
}

TEST(JsonTest, StreamingHandsOnTheElementsOfOneArrayAndKeepsTheRest) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string_view> key;
    const char* handedOn;  // the elements received, as one array
    const char* kept;      // the document returned
  };
  // handedOn is every element given to the callback, gathered into one array; kept is what parse
  // returns, with the streamed array left empty in place and keys listed sorted. Only a top-level
  // key is streamed, and nothing is streamed when the document is not the kind expected. A key
  // seen twice hands on both arrays' elements in order and keeps one empty array.
  const Case cases[] = {
      {"top-level array", R"([1, "a", null, [2, [3]], {"b": [4]}, true])", std::nullopt,
       R"([1,"a",null,[2,[3]],{"b":[4]},true])", "[]"},
      {"array under a key", R"({"v": 2, "entries": [{"x": []}, 5], "other": [6]})", "entries", R"([{"x":[]},5])",
       R"({"entries":[],"other":[6],"v":2})"},
      {"the key deeper down is not streamed", R"({"a": {"entries": [1]}, "entries": []})", "entries", "[]",
       R"({"a":{"entries":[1]},"entries":[]})"},
      {"key whose value is not an array", R"({"entries": {"0": 1}})", "entries", "[]", R"({"entries":{"0":1}})"},
      {"top level is not the expected kind", R"({"entries": [1]})", std::nullopt, "[]", R"({"entries":[1]})"},
      {"array where an object is expected", "[[1]]", "entries", "[]", "[[1]]"},
      {"the key twice", R"({"entries": [1], "entries": [2]})", "entries", "[1,2]", R"({"entries":[]})"},
      {"scalar document", "7", std::nullopt, "[]", "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json handedOn = Json::array();
    // A StreamedArray made from nullopt streams a top-level array.
    const Json kept = json::parse(c.text, json::StreamedArray{c.key}, [&](Json&& element) {
      handedOn.push_back(std::move(element));
    });
    EXPECT_EQ(json::dump(handedOn), c.handedOn);
    EXPECT_EQ(json::dump(kept), c.kept);
  }
}

TEST(JsonTest, StreamingStopsAtTheConsumersExceptionOrAtMalformedText) {
  // The callback counts elements and throws on the second, so seen stays 2: the third is never
  // handed on, and the consumer's exception comes out of parse.
  int seen = 0;
  EXPECT_THROW(json::parse("[1, 2, 3]", json::StreamedArray{},
                           [&](Json&& element) {
                             ++seen;
                             if (element == 2) throw JsonError("bad element");
                           }),
               JsonError);
  EXPECT_EQ(seen, 2);
  // Text that breaks off after some elements, or a second document after the array, still ends in
  // JsonError.
  EXPECT_THROW(json::parse("[1, 2, ", json::StreamedArray{}, [](Json&&) {}), JsonError);
  EXPECT_THROW(json::parse("[1] [2]", json::StreamedArray{}, [](Json&&) {}), JsonError);
}

TEST(JsonTest, WritingKeepsOrderAndRefusesNonFiniteNumbersAndInvalidUtf8) {
  // finite passes a finite number through and throws on NaN or infinity.
  EXPECT_THROW(json::finite(std::nan("")), JsonError);
  EXPECT_THROW(json::finite(INFINITY), JsonError);
  EXPECT_EQ(json::finite(1.5), 1.5);
  // OrderedJson dumps members in insertion order, b before a, and leaves the slash unescaped; once
  // a member holds a string that is not valid UTF-8, the whole dump throws.
  OrderedJson document = OrderedJson::object();
  document["b"] = 1;
  document["a"] = "\xC3\xA9/";
  EXPECT_EQ(json::dump(document), "{\"b\":1,\"a\":\"\xC3\xA9/\"}");
  document["bad"] = std::string("\xFF");
  EXPECT_THROW(json::dump(document), JsonError);
}

}  // namespace
}  // namespace quelvaris
