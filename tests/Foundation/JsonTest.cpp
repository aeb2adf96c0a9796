#include "Foundation/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quelvaris {
namespace {

template <class T>
bool accepts(const Json& value) {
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
      {"1.0", false, false, false, false},
      {"1.5", false, false, false, false},
      {"1e3", false, false, false, false},
      {"\"1\"", false, false, false, false},
      {"true", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Json value = json::parse(c.text);
    EXPECT_EQ(c.int32Ok, accepts<std::int32_t>(value));
    EXPECT_EQ(c.uint32Ok, accepts<std::uint32_t>(value));
    EXPECT_EQ(c.int64Ok, accepts<std::int64_t>(value));
    EXPECT_EQ(c.uint64Ok, accepts<std::uint64_t>(value));
  }
  EXPECT_EQ(json::as<std::uint64_t>(json::parse("18446744073709551615")), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(json::as<std::int64_t>(json::parse("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
}

TEST(JsonTest, DoublesAcceptIntegersButNotOtherTypes) {
  EXPECT_EQ(json::as<double>(json::parse("3")), 3.0);
  EXPECT_EQ(json::as<double>(json::parse("-2.5")), -2.5);
  EXPECT_FALSE(accepts<double>(json::parse("\"3\"")));
  EXPECT_FALSE(accepts<double>(json::parse("null")));
  EXPECT_FALSE(accepts<bool>(json::parse("1")));
  EXPECT_FALSE(accepts<std::string>(json::parse("1")));
}

TEST(JsonTest, RequiredAndOptionalKeys) {
  const Json object = json::parse(R"({"a": 1, "n": null, "s": "x"})");
  EXPECT_EQ(json::required<std::int64_t>(object, "a"), 1);
  EXPECT_THROW(json::required<std::int64_t>(object, "missing"), JsonError);
  EXPECT_THROW(json::required<std::int64_t>(object, "n"), JsonError);
  EXPECT_THROW(json::required<std::int64_t>(object, "s"), JsonError);
  EXPECT_EQ(json::optional<std::string>(object, "missing"), std::nullopt);
  EXPECT_EQ(json::optional<std::string>(object, "n"), std::nullopt);
  EXPECT_EQ(json::optional<std::string>(object, "s"), "x");
  EXPECT_THROW(json::optional<bool>(object, "s"), JsonError);
  EXPECT_THROW(json::required<std::int64_t>(json::parse("[1]"), "a"), JsonError);
}

TEST(JsonTest, ParseRejectsMalformedTextAndInvalidUtf8) {
  for (const char* text : {"", "{", "{\"a\":1} x", "{'a':1}", "\"\xC3\x28\"", "[1,]"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(json::parse(text), JsonError);
  }
}

TEST(JsonTest, WritingKeepsOrderAndRefusesNonFiniteNumbersAndInvalidUtf8) {
  EXPECT_THROW(json::finite(std::nan("")), JsonError);
  EXPECT_THROW(json::finite(INFINITY), JsonError);
  EXPECT_EQ(json::finite(1.5), 1.5);
  OrderedJson document = OrderedJson::object();
  document["b"] = 1;
  document["a"] = "\xC3\xA9/";
  EXPECT_EQ(json::dump(document), "{\"b\":1,\"a\":\"\xC3\xA9/\"}");
  document["bad"] = std::string("\xFF");
  EXPECT_THROW(json::dump(document), JsonError);
}

}  // namespace
}  // namespace quelvaris
