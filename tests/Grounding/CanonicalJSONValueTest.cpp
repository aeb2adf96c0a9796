#include "Grounding/CanonicalJSONValue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "Foundation/Json.h"
#include "Foundation/JsonReader.h"
#include "Grounding/CanonicalJSONText.h"

namespace quelvaris {
namespace {

CanonicalJSONValue read(std::string_view text) { return CanonicalJSONValue::fromJson(json::parse(text)); }

std::string canonical(std::string_view text) { return CanonicalJSONValue::canonicalBytes(read(text)); }

// The canonical bytes written straight from the text, without a value in between.
std::string streamed(std::string_view text) { return CanonicalJSONText::of(text); }

// Whether the text's numbers that count lie in the domain, learned without writing the canonical bytes.
bool inDomain(std::string_view text) {
  JsonReader reader(text);
  const bool inDomain = CanonicalJSONText(reader).inDomain();
  reader.finish();
  return inDomain;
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
      // Text written without escapes (non-ASCII and DEL raw, in values and keys) stands as it came.
      {"{\"k\xc3\xa9\x7f\": [\"caf\xc3\xa9\x7f\", \"\"]}", "{\"k\xc3\xa9\x7f\":[\"caf\xc3\xa9\x7f\",\"\"]}"},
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
    EXPECT_TRUE(inDomain(c.received)) << c.received;
  }
}

TEST(CanonicalJSONValueTest, RefusesEveryValueOutsideTheDomain) {
  const char* outside[] = {
      "9223372036854775808",
      "-9223372036854775809",
      "18446744073709551616",
      "9999999999999999999",
      "2.5",
      "1.0",
      "-0.0",
      "1e3",
      "1E3",
      R"({"a": [true, {"b": 2.5}]})",
      R"([{"safety_tier": 1}, {"safety_tier": 1.5}])",
  };
  // Reading into a value and writing canonical bytes from the text refuse alike; measuring the text alone finds
  // each.
  for (const char* text : outside) EXPECT_FALSE(inDomain(text)) << text;
  const std::function<void(std::string_view)> readers[] = {[](std::string_view text) { read(text); },
                                                            [](std::string_view text) { streamed(text); }};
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

// A repeated key counts with its last value whatever the earlier ones held, as in a document, and members are
// sorted by the bytes of their keys as written, escapes undone.
TEST(CanonicalJSONValueTest, WritesWhatTheDocumentHoldsForRepeatedKeysAndAnyOrder) {
  const char* cases[] = {
      R"({"a": 1.5, "a": 1})",
      R"({"b": 1, "a": 2, "b": 3})",
      R"({"a": 1, "a": 2, "a": 3})",
      R"({"a": 1, "b": 2, "a": 3, "b": 4, "a": 5})",
      R"({"\u0061": 1, "a": 2})",
      R"({"a": 2, "\u0061": 1.5e3, "b": 0, "\u0061": -0})",
      R"({"b": {"y": 1, "x": 2.5, "x": 1}, "a": [{"d": 1e5, "c": 0, "d": -0}]})",
      R"({"k": [0.5], "k": {"z": 18446744073709551616, "z": null}})",
      // Quote, exclamation mark, a control character and nothing after "a": 0x22, 0x21, 0x01, none.
      R"({"a\"": 1, "a!": 2, "a\u0001": 3, "a": 4, "a\\": 5, "a\n": 6})",
      R"({"\u00e9": 1, "e\u0301": 2, "z": 3, "\ud83d\ude00": 4, "\u007f": 5, "~": 6})",
      R"([{"z": 1, "y": {"c": [{"b": 1, "a": 2}], "b": null}}, {"z": 0.5, "z": true}])",
      // Runs of one key, whose members left out hold objects of their own, in order and then out of it.
      R"({"a": {"y": 1, "x": 2}, "a": {"z": [1, {"q": 0, "p": 1}]}, "a": 0.5, "a": {"d": 0, "c": 1}, "b": 0})",
      R"({"a": 1, "a": 2, "a": 3, "b": 1, "\u0062": {"y": 0, "x": 1}, "a": 4, "a": 5, "c": 0, "c": 1})",
      R"({"b": 1, "b": 2, "a": 1, "a": 2, "b": 3})",
      R"({"": 1, "": 2, "": {"b": 0, "b": 1}})",
  };
  for (const char* text : cases) EXPECT_EQ(streamed(text), canonical(text)) << text;

  // Random objects several levels deep, with keys drawn from a small set (so most repeat) in random order, against
  // the document's answer.
  std::mt19937 random(20261217);
  const char* keys[] = {"a", "b", "ab", "\\u0061", "a\\\"", "a\\\\", "\\n", "", "\\u00e9", "e\\u0301", "zz"};
  const std::function<std::string(int)> value = [&](int depth) -> std::string {
    const int kind = static_cast<int>(random() % (depth > 3 ? 3 : 5));
    if (kind == 0) return std::to_string(static_cast<int>(random() % 200) - 100);
    if (kind == 1) return "\"t\"";
    if (kind == 2) return "null";
    std::string text = kind == 3 ? "{" : "[";
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) {
      if (i > 0) text += ',';
      if (kind == 3) text += std::string("\"") + keys[random() % std::size(keys)] + "\":";
      text += value(depth + 1);
    }
    return text + (kind == 3 ? "}" : "]");
  };
  for (int i = 0; i < 2000; ++i) {
    const std::string text = value(0);
    ASSERT_EQ(streamed(text), canonical(text)) << text;
  }
}

// Objects of hundreds of members, enough for their ordering to merge runs, whose keys arrive in order, reversed, in
// order but for one, in runs or at random, written plainly or with escapes and often repeated, against the
// document's answer.
TEST(CanonicalJSONValueTest, LargeObjectsInEveryPatternWriteWhatTheDocumentHolds) {
  std::mt19937 random(1217);
  // A key written one of four ways; each sorts where its text, escapes undone, sorts. With `kOnly`, the key is k and
  // the number, written with or without an escape.
  const auto written = [&](int number, bool kOnly) {
    const std::string digits = std::to_string(number);
    switch (random() % (kOnly ? 2 : 4)) {
      case 0: return "\\u006b" + digits;
      case 1: return "k" + digits + "\\/";
      case 2: return "\\u00e9" + digits;
      default: return "k" + digits;
    }
  };
  const std::function<std::vector<int>(std::size_t)> patterns[] = {
      [&](std::size_t n) {
        std::vector<int> numbers(n);
        for (auto& number : numbers) number = static_cast<int>(random() % (n + n / 4 + 1));
        return numbers;
      },
      [](std::size_t n) {
        std::vector<int> numbers(n);
        for (std::size_t i = 0; i < n; ++i) numbers[i] = static_cast<int>(100000 - i);
        return numbers;
      },
      [&](std::size_t n) {
        std::vector<int> numbers(n);
        for (std::size_t i = 0; i < n; ++i) numbers[i] = static_cast<int>(100000 + i);
        numbers.push_back(static_cast<int>(random() % 200000));
        return numbers;
      },
      [&](std::size_t n) {
        std::vector<int> numbers(n);
        const std::size_t run = 1 + random() % 60;
        for (std::size_t i = 0; i < n; ++i) numbers[i] = static_cast<int>(100000 + (i % run) * 1000 + i / run);
        return numbers;
      },
      [&](std::size_t n) {
        std::vector<int> numbers(n);
        for (auto& number : numbers) number = static_cast<int>(random() % 3);
        return numbers;
      },
      // In order, then a few keys anywhere among them.
      [&](std::size_t n) {
        std::vector<int> numbers(n);
        for (std::size_t i = 0; i < n; ++i) numbers[i] = static_cast<int>(100000 + i);
        for (std::size_t tail = 1 + random() % 40; tail > 0; --tail)
          numbers.push_back(static_cast<int>(100000 + random() % (n + 10)));
        return numbers;
      },
  };
  for (int i = 0; i < 600; ++i) {
    const std::vector<int> numbers = patterns[i % std::size(patterns)](1 + random() % 700);
    const bool kOnly = i / std::size(patterns) % 2 == 0;
    std::string text = "[{";
    for (std::size_t k = 0; k < numbers.size(); ++k) {
      if (k > 0) text += ',';
      text += "\"" + written(numbers[k], kOnly) + "\":";
      // About one object in four holds a 0.5, which a later member of its key may replace.
      text += random() % (4 * numbers.size()) == 0 ? "0.5"
              : random() % 8 == 0                  ? "{\"b\":1,\"a\":[2,{\"y\":0,\"x\":0}]}"
                                                   : std::to_string(k);
    }
    text += "}]";
    // The document says whether a 0.5 counts.
    std::optional<std::string> expected;
    try {
      expected = canonical(text);
    } catch (const CanonicalJSONValue::OutOfDomainError&) {
    }
    if (expected) {
      ASSERT_EQ(streamed(text), *expected) << text;
    } else {
      EXPECT_THROW(streamed(text), CanonicalJSONValue::OutOfDomainError) << text;
    }
  }
}

// The bytes are written where the first reading measured them to go. A text that reads otherwise the second time
// (here, one changed in between, against the contract) is refused, and nothing is written past the bytes measured.
TEST(CanonicalJSONValueTest, ATextThatReadsOtherwiseTheSecondTimeIsRefusedNotWrittenPast) {
  const std::string longText(100, 'a');
  const struct {
    std::string measured;
    std::string changed;
  } cases[] = {
      {R"([ "a"])", R"(["ab"])"},
      {"[ \"" + longText + "\"]", "[\"" + longText + "a\"]"},
      {R"([1 ,2])", R"([1,23])"},
      {R"({"a":0 ,"b":1})", R"({"a":0,"b":12})"},
      {R"({"b":"x" ,"a":0})", R"({"b":"xy","a":0})"},
      {R"([{"b":0,"a":0},[  1  ]])", R"([{"b":0,"a":0},{"a":1}])"},
      // Shorter the second time: the bytes would not fill what was measured.
      {R"(["ab"])", R"([ "a"])"},
      {R"({"b":"xy","a":0})", R"({"b":"x" ,"a":0})"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.measured.size(), c.changed.size());
    std::string text = c.measured;
    JsonReader reader(text);
    const CanonicalJSONText value(reader);
    std::copy(c.changed.begin(), c.changed.end(), text.begin());
    EXPECT_THROW(value.bytes(), std::logic_error) << c.changed;
  }
}

TEST(CanonicalJSONValueTest, ANumberOutsideTheDomainCountsOnlyWhereNoLaterKeyReplacesIt) {
  struct Case {
    const char* text;
    std::optional<std::string> path;  // nullopt: in the domain
  };
  const Case cases[] = {
      {R"({"a": 1.5, "b": 1, "a": 2})", std::nullopt},
      {R"([{"x": {"y": 0.5, "y": 1}}, {"x": [1e40], "x": 0}])", std::nullopt},
      {R"({"a": 2, "a": 1.5})", ".a"},
      {R"({"k": [1], "k": {"z": 1e40}})", ".k.z"},
      {R"({"b": 0.5, "a": 0.5})", ".a"},
      {R"([{"a": 1}, {"s": [{"n": 0.5, "m": 1}], "s": [{"m": 1, "n": 2.5}]}])", "[1].s[0].n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inDomain(c.text), !c.path) << c.text;
    try {
      streamed(c.text);
      EXPECT_FALSE(c.path) << c.text;
    } catch (const CanonicalJSONValue::OutOfDomainError& error) {
      EXPECT_EQ(error.path, c.path) << c.text;
    }
    try {
      read(c.text);
      EXPECT_FALSE(c.path) << c.text;
    } catch (const CanonicalJSONValue::OutOfDomainError& error) {
      EXPECT_EQ(error.path, c.path) << c.text;
    }
  }
}

// The paths of the errors that writing canonical bytes from `text` and reading it into a value refuse it with.
std::vector<std::string> refusalPaths(const std::string& text) {
  std::vector<std::string> paths;
  const std::function<void()> readers[] = {[&] { streamed(text); }, [&] { read(text); }};
  for (const auto& reader : readers) {
    try {
      reader();
      ADD_FAILURE() << "read";
    } catch (const CanonicalJSONValue::OutOfDomainError& error) {
      paths.push_back(error.path);
    }
  }
  return paths;
}

TEST(CanonicalJSONValueTest, AnErrorPathQuotesLongKeysInPart) {
  const std::string key(1 << 20, 'k');
  for (const auto& path : refusalPaths("[{\"" + key + "\": [0, {\"" + key + "\": 0.5}]}]")) {
    EXPECT_LT(path.size(), 200u);
    EXPECT_EQ(path.rfind("[0]." + key.substr(0, 64) + "...[1]." + key.substr(0, 64) + "...", 0), 0u)
        << path.substr(0, 300);
  }
}

// However deep the number lies, the path stays under 1 KiB: its first and last levels with "..." between them. A
// key cut inside a character ends at the character before it, then "...".
TEST(CanonicalJSONValueTest, AnErrorPathStaysShortHoweverDeepTheNumberLies) {
  const std::string key = std::string(63, 'x') + "\xc3\xa9" + std::string(100, 'y');
  const std::string step = "." + std::string(63, 'x') + "...";
  std::string text;
  for (int level = 0; level < 500; ++level) text += "{\"" + key + "\":";
  for (const auto& path : refusalPaths(text + "0.5" + std::string(500, '}'))) {
    EXPECT_LT(path.size(), 1024u);
    // Whole levels at each end, at least three of them.
    std::size_t head = 0, tail = 0;
    while (path.compare(head * step.size(), step.size(), step) == 0) ++head;
    const std::string rest = path.substr(head * step.size());
    while (rest.size() >= 3 + (tail + 1) * step.size() &&
           rest.compare(rest.size() - (tail + 1) * step.size(), step.size(), step) == 0)
      ++tail;
    EXPECT_GE(head, 3u);
    EXPECT_GE(tail, 3u);
    EXPECT_EQ(rest, "..." + path.substr(path.size() - tail * step.size())) << path;
  }
  // A short path is kept whole.
  for (const auto& path : refusalPaths("[" + std::string(6, '[') + "{\"" + key + "\":1e1}" + std::string(7, ']')))
    EXPECT_EQ(path, "[0][0][0][0][0][0][0]" + step);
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
