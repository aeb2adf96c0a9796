/*
 * Tests JsonReader, a pull reader that walks JSON text step by step through beginObject/nextKey,
 * beginArray/nextElement, typed reads, skip, value and finish, using json::parse as the reference.
 * The two must match in strictness over nesting, UTF-8, escapes, numbers and structure, and
 * value() must give the same document. They must also agree on 20,000 randomly damaged texts.
 * Texts are copied into buffers of exactly their size so an address sanitizer catches reads past
 * the end. Typed reads take a label that names the field in error messages.
 */
#include "Foundation/JsonReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Foundation/Json.h"

namespace quelvaris {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// `text` in a buffer of exactly its size, so the address sanitizer sees any read past its end.
std::vector<char> exactCopy(std::string_view text) { return std::vector<char>(text.begin(), text.end()); }

// Reads the whole of `text` as one value.
Json readWhole(std::string_view text) {
  // bytes outlives the reader, so the view the reader holds stays valid.
  const auto bytes = exactCopy(text);
  JsonReader reader(std::string_view(bytes.data(), bytes.size()));
  Json value = reader.value();
  // finish refuses anything after the value, such as "{} x" or "{}{}". Without it, those texts
  // would read.
  reader.finish();
  return value;
}

void skipWhole(std::string_view text) {
  const auto bytes = exactCopy(text);
  JsonReader reader(std::string_view(bytes.data(), bytes.size()));
  // skip applies the same checks as value without building a Json.
  reader.skip();
  reader.finish();
}

TEST(JsonReaderTest, RefusesWhatTheStrictReaderRefuses) {
  struct Case {
    std::string text;
    bool readable;
  };
  // For example: a byte order mark is accepted. 1e-400 underflows to zero and is accepted, while
  // 1e400 overflows and is refused. The largest unsigned and the smallest signed 64-bit integers
  // are accepted, and one step past either is refused. NUL is refused both inside a string and
  // after the document.
  const Case cases[] = {
      {nested(json::kNestingLimit), true},
      {nested(json::kNestingLimit + 1), false},
      {"{\"a\":" + nested(json::kNestingLimit - 1) + "}", true},
      {"{\"a\":" + nested(json::kNestingLimit) + "}", false},
      {"\xEF\xBB\xBF{}", true},
      {" \t\r\n{ \"a\" : [ 1 , 2 ] } \n", true},
      {"{} x", false},
      {"{}{}", false},
      {"", false},
      {"   ", false},
      {"[\"\xFF\"]", false},
      {"[\"\xC0\xAF\"]", false},          // overlong
      {"[\"\xED\xA0\x80\"]", false},      // an encoded surrogate
      {"[\"\xF4\x90\x80\x80\"]", false},  // beyond U+10FFFF
      {"[\"\xE2\x82\"]", false},          // cut short by the quote
      {"[\"t\xC3\xA9\xF0\x9F\x98\x80\"]", true},
      {"[\"\\u00e9\\uD83D\\uDE00\\\"\\\\\\/\\b\\f\\n\\r\\t\"]", true},
      {"[\"\\uD83D\"]", false},
      {"[\"\\uD83D\\u0041\"]", false},
      {"[\"\\uDE00\"]", false},
      {"[\"\\u12\"]", false},
      {"[\"\\u12G4\"]", false},
      {"[\"\\x\"]", false},
      {"[\"a\tb\"]", false},
      {std::string("[\"a\0b\"]", 7), false},
      {std::string("[1]\0", 4), false},
      {"[\"abc", false},
      {"[\"abc\\", false},
      // After an escape, the bytes that follow it are still read one kind at a time.
      {"[\"\\nabc\x01" "d\"]", false},
      {"[\"\\nabc\xFF\"]", false},
      {"[\"\\nabc\xC3\xA9" "d\\u0041e\"]", true},
      {"[\"\\nabc", false},
      {"[1e400]", false},
      {"[-1e400]", false},
      {"[1e-400]", true},
      {"[-1e-400]", true},
      {"[0.0000001e-99999999999999999999]", true},
      {"[123456789e99999999999999999999]", false},
      {"[18446744073709551615]", true},
      {"[18446744073709551616]", false},
      {"[-9223372036854775808]", true},
      {"[-9223372036854775809]", false},
      {"[01]", false},
      {"[-01]", false},
      {"[1.]", false},
      {"[.5]", false},
      {"[+1]", false},
      {"[1e]", false},
      {"[1e+]", false},
      {"[-]", false},
      {"[NaN]", false},
      {"[Infinity]", false},
      {"[0x10]", false},
      {"[tru]", false},
      {"[nul]", false},
      {"[true,false,null]", true},
      {"[1,]", false},
      {"[,1]", false},
      {"[1 2]", false},
      {"[1}", false},
      {"{\"a\":1,}", false},
      {"{\"a\"}", false},
      {"{\"a\":}", false},
      {"{,}", false},
      {"{1:2}", false},
      {"{\"a\":1 \"b\":2}", false},
      {"{\"a\":1]", false},
      {"[", false},
      {"{", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    if (c.readable) {
      // A readable text must pass both skip and value, and a refused one must fail both with
      // JsonError, so skipping is never laxer than reading.
      EXPECT_NO_THROW(skipWhole(c.text));
      EXPECT_NO_THROW(readWhole(c.text));
    } else {
      EXPECT_THROW(skipWhole(c.text), JsonError);
      EXPECT_THROW(readWhole(c.text), JsonError);
    }
  }
}

TEST(JsonReaderTest, NumbersReadAsTheNearestDouble) {
  struct Case {
    const char* text;
    double value;
  };
  // "-0" is an integer zero and reads as +0.0, while "-0.0" keeps its sign. 1e-400 underflows to a
  // zero with the sign of the text.
  const Case cases[] = {
      {"0", 0.0},         {"-0", 0.0},           {"-0.0", -0.0},  {"0.1", 0.1},
      {"1e3", 1000.0},    {"1E+3", 1000.0},      {"-2.5e-3", -2.5e-3},
      {"1e-400", 0.0},    {"-1e-400", -0.0},     {"4.9e-324", 4.9e-324},
      {"18446744073709551615", 18446744073709551615.0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    JsonReader reader(c.text);
    const double value = reader.number("n");
    EXPECT_EQ(value, c.value);
    // Zero equals negative zero under ==, so the sign bit is compared separately.
    EXPECT_EQ(std::signbit(value), std::signbit(c.value));
  }
}

TEST(JsonReaderTest, IntegerFieldsTakeExactIntegersInRange) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> asInt64;
    std::optional<std::uint64_t> asUInt64;
    std::optional<std::int32_t> asInt32;
  };
  // integer<T> takes any written form whose value is an exact integer in T's range, such as 2.0 or
  // 1e3. 9.223372036854775808e18 is 2^63, so it fits only the unsigned type.
  // 1.8446744073709551616e19 is 2^64, so it fits none.
  const Case cases[] = {
      {"2", 2, 2u, 2},
      {"2.0", 2, 2u, 2},
      {"1e3", 1000, 1000u, 1000},
      {"-0.0", 0, 0u, 0},
      {"-0", 0, 0u, 0},
      {"-1", -1, std::nullopt, -1},
      {"2.5", std::nullopt, std::nullopt, std::nullopt},
      {"2147483648", 2147483648, 2147483648u, std::nullopt},
      {"-2147483648", -2147483648LL, std::nullopt, INT32_MIN},
      {"-2147483649", -2147483649LL, std::nullopt, std::nullopt},
      {"9223372036854775807", 9223372036854775807, 9223372036854775807u, std::nullopt},
      {"9223372036854775808", std::nullopt, 9223372036854775808u, std::nullopt},
      {"9.223372036854775808e18", std::nullopt, 9223372036854775808u, std::nullopt},
      {"-9223372036854775808", INT64_MIN, std::nullopt, std::nullopt},
      // As a double, -2^63 is also what texts below the range round to.
      {"-9.223372036854775808e18", std::nullopt, std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, UINT64_MAX, std::nullopt},
      {"1.8446744073709551616e19", std::nullopt, std::nullopt, std::nullopt},
      {"\"3\"", std::nullopt, std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each read gets a fresh reader. Where an expectation is present the value must match, and
    // where it is absent the read must throw JsonError.
    auto check = [&](auto expected, auto read) {
      JsonReader reader(c.text);
      if (expected) {
        EXPECT_EQ(read(reader), *expected);
      } else {
        EXPECT_THROW(read(reader), JsonError);
      }
    };
    check(c.asInt64, [](JsonReader& reader) { return reader.integer<std::int64_t>("n"); });
    check(c.asUInt64, [](JsonReader& reader) { return reader.integer<std::uint64_t>("n"); });
    check(c.asInt32, [](JsonReader& reader) { return reader.integer<std::int32_t>("n"); });
  }
}

TEST(JsonReaderTest, WalksObjectsAndArraysAndNamesWrongTypes) {
  JsonReader reader(R"({"a":[1,"x\u00e9",null,true],"b\n":{},"c":[]})");
  reader.beginObject("top");
  EXPECT_EQ(reader.nextKey(), "a");
  reader.beginArray("a");
  ASSERT_TRUE(reader.nextElement());
  // peek reports the next value's kind without consuming it.
  EXPECT_EQ(reader.peek(), JsonReader::Kind::number);
  EXPECT_EQ(reader.number("a"), 1);
  ASSERT_TRUE(reader.nextElement());
  EXPECT_EQ(reader.string("a"), "x\xC3\xA9");
  ASSERT_TRUE(reader.nextElement());
  // skipNull consumes a null and returns true. On true it returns false and leaves the value for
  // boolean to read.
  EXPECT_TRUE(reader.skipNull());
  ASSERT_TRUE(reader.nextElement());
  EXPECT_FALSE(reader.skipNull());
  EXPECT_TRUE(reader.boolean("a"));
  // The end of the array returns false, and reading resumes in the enclosing object.
  EXPECT_FALSE(reader.nextElement());
  EXPECT_EQ(reader.nextKey(), "b\n");
  reader.beginObject("b");
  // An empty object gives nullopt at once, which closes it, so the next call continues with the
  // outer object.
  EXPECT_EQ(reader.nextKey(), std::nullopt);
  EXPECT_EQ(reader.nextKey(), "c");
  try {
    reader.number("the count");
    FAIL() << "an array read as a number";
  } catch (const JsonError& error) {
    // The error names the label passed to the read, not the key in the text.
    EXPECT_STREQ(error.what(), "the count: expected a number");
  }
  // Unary plus turns each captureless lambda into a function pointer, so the braced list has a
  // single element type.
  for (auto read : {+[](JsonReader& r) { r.beginObject("x"); }, +[](JsonReader& r) { r.string("x"); },
                    +[](JsonReader& r) { r.boolean("x"); }}) {
    JsonReader wrong("[]");
    EXPECT_THROW(read(wrong), JsonError);
  }
  // Malformed text is reported as malformed, not as a wrong type.
  JsonReader broken("@");
  try {
    broken.number("n");
    FAIL();
  } catch (const JsonError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("malformed JSON", 0), 0u) << error.what();
  }
}

// Each string and key can be had as it stands in the text, and its escapes undone from that form alone.
TEST(JsonReaderTest, GivesEachStringAsWrittenAndUndoesItsEscapes) {
  const std::string text = R"({"k\"ey":["plain","t\u00e9 \ud83d\ude00","a\/b\n",")" "caf\xC3\xA9" R"(",""]})";
  JsonReader reader(text);
  EXPECT_EQ(reader.text(), text);
  reader.beginObject("top");
  std::vector<std::pair<std::string, std::string>> read;  // as written, as read
  const auto key = reader.nextKey();
  // lastStringAsWritten is the bytes between the quotes with escapes still in place.
  read.emplace_back(reader.lastStringAsWritten(), *key);
  reader.beginArray("list");
  while (reader.nextElement()) {
    const std::string value(reader.string("element"));
    read.emplace_back(reader.lastStringAsWritten(), value);
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {R"(k\"ey)", "k\"ey"},
      {"plain", "plain"},
      {R"(t\u00e9 \ud83d\ude00)", "t\xC3\xA9 \xF0\x9F\x98\x80"},
      {R"(a\/b\n)", "a/b\n"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"", ""},
  };
  EXPECT_EQ(read, expected);
  // Written forms are views of the text, so their escapes can be undone once the reader has moved on.
  reader.nextKey();
  std::size_t at = 0;
  for (const auto& [written, value] : expected) {
    // Searching from the previous match finds each written form in document order.
    at = text.find(written, at);
    std::string scratch;
    // A form cut from the text itself, with no reader involved, unescapes to the value the reader
    // gave.
    EXPECT_EQ(JsonReader::unescaped(std::string_view(text).substr(at, written.size()), scratch), value) << written;
  }
}

// Strings are read several bytes at a time: a byte that is not plain ASCII is found wherever it stands, before an
// escape and after one, and the string reads as json::parse reads it or is refused as json::parse refuses it.
TEST(JsonReaderTest, EveryByteOfAStringIsSeenWhereverItStands) {
  const std::string plain(19, 'a');
  for (const std::string& before : {std::string(), std::string("\\n")}) {
    // Each probe byte is tried at each of 19 offsets, both right after the quote and after an
    // escape, so it falls at many places relative to the reader's multi-byte steps.
    for (std::size_t at = 0; at < plain.size(); ++at) {
      for (const std::string inserted :
           {"\x01", "\x1F", " ", "!", "\"", "#", "[", "\\", "\\\\", "]", "\x7F", "\xC3\xA9", "\x80", "\xFF"}) {
        const std::string text = "[\"" + before + plain.substr(0, at) + inserted + plain.substr(at) + "\"]";
        std::optional<Json> parsed;
        try {
          parsed = json::parse(text);
        } catch (const JsonError&) {
        }
        std::optional<Json> read;
        try {
          read = readWhole(text);
        } catch (const JsonError&) {
        }
        // nullopt on both sides means both refused. Otherwise both must have read the same
        // document.
        EXPECT_EQ(read, parsed) << text;
      }
    }
  }
}

TEST(JsonReaderTest, ValueIsTheDocumentJsonParseGives) {
  const std::string text =
      R"({"a":[1,-2,2.0,-0.0,-0,1e3,18446744073709551615,"t\u00e9",true,null,{}],"b":{"c":[[]],"c":5},"d":0.1})";
  const Json read = readWhole(text);
  const Json parsed = json::parse(text);
  EXPECT_EQ(read, parsed);
  EXPECT_EQ(json::dump(read), json::dump(parsed));
  // A non-negative integer is read as unsigned and a negative one as signed, matching json::parse.
  EXPECT_TRUE(read["a"][0].is_number_unsigned());
  EXPECT_TRUE(read["a"][1].is_number_integer());
}

// Random documents, then random damage to them: whatever json::parse reads, the reader reads to the same document,
// and whatever it refuses, the reader refuses. The one difference by design: integers beyond 64 bits, which
// json::parse reads as doubles.
TEST(JsonReaderTest, AgreesWithJsonParseOnDamagedDocuments) {
  // A fixed seed, so a failing text recurs on every run.
  std::mt19937_64 random(17);
  const std::vector<std::string> atoms = {"0",      "-0",    "12",   "-7.25", "1e5",   "2.5E-3",      "0.1",
                                          "1e-400", "1e400", "true", "false", "null",  "\"\"",        "\"a b\"",
                                          "\"\\u00e9\\n\"", "\"\xC3\xA9\"", "\"\\uD83D\\uDE00\"", "\"\\\"\""};
  std::function<std::string(int)> document = [&](int depth) -> std::string {
    const auto pick = random() % 8;
    // Draws 0 to 3, and any depth past 4, give an atom, which bounds the depth. Draws 4 and 5 give
    // an object and draws 6 and 7 an array, each with 0 to 3 members.
    if (depth > 4 || pick < 4) return atoms[random() % atoms.size()];
    std::string text;
    const bool object = pick < 6;
    text += object ? '{' : '[';
    const auto count = random() % 4;
    for (std::uint64_t i = 0; i < count; ++i) {
      if (i) text += random() % 2 ? "," : " , ";
      // Indices 12 to 17 are the six string atoms, so every key is a string.
      if (object) text += atoms[12 + random() % 6] + ":";
      text += document(depth + 1);
    }
    text += object ? '}' : ']';
    return text;
  };
  // NUL is appended separately, since a string built from a char literal would stop at it.
  const std::string damage = std::string("{}[]\",:\\0123456789-+.eE \x01\x80\xC3\xFFtfnu") + '\0';
  int agreed = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = document(0);
    // Zero to two edits, each of which replaces one byte, inserts one, or erases one to three.
    const auto edits = random() % 3;
    for (std::uint64_t e = 0; e < edits && !text.empty(); ++e) {
      const auto at = random() % text.size();
      switch (random() % 3) {
        case 0: text[at] = damage[random() % damage.size()]; break;
        case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), damage[random() % damage.size()]); break;
        default: text.erase(at, 1 + random() % 3); break;
      }
    }
    SCOPED_TRACE(text);
    std::optional<Json> expected;
    try {
      expected = json::parse(text);
    } catch (const JsonError&) {
    }
    try {
      const Json read = readWhole(text);
      ASSERT_TRUE(expected) << "read what json::parse refuses";
      // Dumps are compared so that numbers and the order of members are checked in written form.
      EXPECT_EQ(json::dump(read), json::dump(*expected));
      EXPECT_NO_THROW(skipWhole(text));
      ++agreed;
    } catch (const JsonError& error) {
      // The one allowed disagreement: the reader refuses integers beyond 64 bits, which
      // json::parse reads as doubles.
      const bool beyond64Bits = std::string_view(error.what()).find("64 bits") != std::string_view::npos;
      EXPECT_TRUE(!expected || beyond64Bits) << "refused what json::parse reads: " << error.what();
      EXPECT_THROW(skipWhole(text), JsonError);
    }
  }
  // At least 2,000 of the 20,000 texts must have been readable, so the comparison is not made only
  // over refusals.
  EXPECT_GT(agreed, 2000);  // the damage left enough documents readable to compare
}

}  // namespace
}  // namespace quelvaris
