#include "Grounding/CanonicalJSONValue.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Foundation/Json.h"
#include "Foundation/JsonReader.h"
#include "Foundation/JsonWriter.h"

namespace quelvaris {
namespace {

CanonicalJSONValue read(std::string_view text) { return CanonicalJSONValue::fromJson(json::parse(text)); }

std::string canonical(std::string_view text) { return CanonicalJSONValue::canonicalBytes(read(text)); }

// The canonical bytes written straight from the text, without a value in between.
std::string streamed(std::string_view text) {
  JsonReader reader(text);
  JsonWriter writer;
  CanonicalJSONValue::readCanonicalBytes(reader, &writer);
  reader.finish();
  return writer.take();
}

// Only checks the text against the domain.
void check(std::string_view text) {
  JsonReader reader(text);
  CanonicalJSONValue::readCanonicalBytes(reader, nullptr);
}

TEST(CanonicalJSONValueTest, WritesTheCanonicalBytes) {
  struct Case {
    const char* received;
    std::string expected;
  };
  const Case cases[] = {
      {R"([ 1, true, null, "a\/b" ])", R"([1,true,null,"a/b"])"},
      {R"({"z": 1, "m": {"y": [], "b": {}}, "a": "x"})", R"({"a":"x","m":{"b":{},"y":[]},"z":1})"},
      // Members in reverse order three lists deep.
      {R"([[[{"c": 3, "b": 2, "a": {"z": null, "_": false}}]]])", R"([[[{"a":{"_":false,"z":null},"b":2,"c":3}]]])"},
      // A key that is a prefix of another comes first; "_" sorts after upper case and before lower case.
      {R"({"ab": 1, "a": 2, "a_b": 3, "B": 4})", R"({"B":4,"a":2,"a_b":3,"ab":1})"},
      // Non-ASCII arriving as an escape is written as its own UTF-8 bytes, unnormalised (e + combining acute).
      {R"(["caf\u00e9", "cafe\u0301", "\ud83d\ude00"])", "[\"caf\xc3\xa9\",\"cafe\xcc\x81\",\"\xf0\x9f\x98\x80\"]"},
      // Control characters: short escapes where they exist, else \u00xx in lower case; DEL stays raw.
      {R"(["\t\u001f\b\f\n\r\u0000\u007f"])", std::string("[\"\\t\\u001f\\b\\f\\n\\r\\u0000\x7f\"]")},
      {R"(["quote \" backslash \\"])", R"(["quote \" backslash \\"])"},
      // The int64 edges, and integers written without sign, leading zeros or exponent.
      {"[9223372036854775807, -9223372036854775808, -0, 0]", "[9223372036854775807,-9223372036854775808,0,0]"},
      {R"("top level string")", R"("top level string")"},
      {"false", "false"},
      // A repeated key keeps its last value.
      {R"({"a": 1, "b": {"x": 1, "x": [2]}, "a": 2})", R"({"a":2,"b":{"x":[2]}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical(c.received), c.expected) << c.received;
    EXPECT_EQ(streamed(c.received), c.expected) << c.received;
    EXPECT_NO_THROW(check(c.received)) << c.received;
  }
}

TEST(CanonicalJSONValueTest, RefusesEveryValueOutsideTheDomain) {
  const char* outside[] = {
      "9223372036854775808",
      "-9223372036854775809",
      "18446744073709551616",
      "2.5",
      "1.0",
      "1e3",
      R"({"a": [true, {"b": 2.5}]})",
      R"([{"safety_tier": 1}, {"safety_tier": 1.5}])",
  };
  // Reading into a value, writing canonical bytes from the text and only checking the text refuse alike.
  const std::function<void(std::string_view)> readers[] = {[](std::string_view text) { read(text); },
                                                            [](std::string_view text) { streamed(text); }, check};
  for (const auto& reader : readers) {
    for (const char* text : outside) {
      try {
        reader(text);
        ADD_FAILURE() << text << " was read";
      } catch (const CanonicalJSONValue::OutOfDomainError& error) {
        EXPECT_STREQ(error.what(),
                     "Value outside the canonical feed domain (strings/ints/bools/null/arrays/objects)");
      }
    }
    try {
      reader(R"([{"x": 1}, {"sources": [{"note": 0.5}]}])");
      ADD_FAILURE();
    } catch (const CanonicalJSONValue::OutOfDomainError& error) {
      EXPECT_EQ(error.path, "[1].sources[0].note");
    }
  }
}

TEST(CanonicalJSONValueTest, ReadsEachKindAndItsPayload) {
  const auto value = read(R"({"s": "x", "i": -7, "b": true, "a": [null], "o": {}, "n": null})");
  const auto& members = *value.asObject();
  EXPECT_EQ(*members.at("s").asString(), "x");
  EXPECT_EQ(*members.at("i").asInt64(), -7);
  EXPECT_EQ(*members.at("b").asBoolean(), true);
  EXPECT_EQ(members.at("a").asArray()->size(), 1u);
  EXPECT_EQ(members.at("o").kind(), CanonicalJSONValue::Kind::object);
  EXPECT_EQ(members.at("n").kind(), CanonicalJSONValue::Kind::null);
  EXPECT_EQ(read("9223372036854775807"), CanonicalJSONValue::int64(9223372036854775807));
}

TEST(CanonicalJSONValueTest, EqualityIsStructuralUnderCanonicalEquivalence) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {R"({"a": 1, "b": [true, "x"]})", R"({"b": [true, "x"], "a": 1})", true},
      {R"(["caf\u00e9"])", R"(["cafe\u0301"])", true},
      {R"({"caf\u00e9": 1})", R"({"cafe\u0301": 1})", true},
      {"[1, 2]", "[2, 1]", false},
      {"1", "true", false},
      {"0", "false", false},
      {"null", "false", false},
      {R"({"a": 1})", R"({"a": 1, "b": null})", false},
      {R"({"a": "1"})", R"({"a": 1})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.a) == read(c.b), c.equal) << c.a << " vs " << c.b;
  // Equal values received in different member orders give identical bytes.
  EXPECT_EQ(canonical(R"({"b": {"d": 1, "c": 2}, "a": 3})"), canonical(R"({"a": 3, "b": {"c": 2, "d": 1}})"));
  EXPECT_NE(canonical("0"), canonical("false"));
}

TEST(CanonicalJSONValueTest, RoundTripsThroughAnotherWriter) {
  const auto value = read(R"([{"url": "https://example.com/a", "n": -1, "f": false, "z": null}])");
  EXPECT_EQ(CanonicalJSONValue::fromJson(json::parse(json::dump(value.toJson()))), value);
}

TEST(CanonicalJSONValueTest, RefusesToWriteTextThatIsNotUtf8) {
  EXPECT_THROW(CanonicalJSONValue::canonicalBytes(CanonicalJSONValue::string("\xff")), JsonError);
}

}  // namespace
}  // namespace quelvaris
