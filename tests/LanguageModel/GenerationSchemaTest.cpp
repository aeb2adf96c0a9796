/*
 * GenerationSchema describes an object: a title, an optional description and ordered properties,
 * each with a value type, an optional description and guides. toJson renders this as a JSON Schema
 * document, property finds one by exact name, and validate checks a GeneratedContent against the
 * types, the guides and the exact set of properties, throwing decodingFailure on any mismatch.
 */
#include "LanguageModel/GenerationSchema.h"

#include <gtest/gtest.h>

#include "Foundation/Json.h"
#include "LanguageModel/GenerationError.h"

namespace quelvaris {
namespace {

using ValueType = GenerationSchema::ValueType;

// Covers every ValueType once. "mood" carries an anyOf guide, and three properties have no
// description.
GenerationSchema sampleSchema() {
  return GenerationSchema("Sample", std::nullopt,
                          {{"label", "A label.", ValueType::string, {}},
                           {"tier", "A tier.", ValueType::integer, {}},
                           {"names", std::nullopt, ValueType::stringArray, {}},
                           {"mood", "A mood.", ValueType::string, {GenerationGuide::anyOf({"calm", "busy"})}},
                           {"ratio", std::nullopt, ValueType::number, {}},
                           {"flag", std::nullopt, ValueType::boolean, {}}});
}

// A value that satisfies sampleSchema; each validation case changes one thing in a copy.
OrderedJson conforming() {
  return OrderedJson{{"label", "x"}, {"tier", 2}, {"names", {"a", "b"}}, {"mood", "busy"}, {"ratio", 1.5},
                     {"flag", true}};
}

TEST(GenerationSchemaTest, JsonFormKeepsPropertyOrderDescriptionsAndGuides) {
  const OrderedJson schema = sampleSchema().toJson();
  // stringArray becomes an array of strings, anyOf becomes enum, and a property with no
  // description gets no description key. Every property is listed under required in declaration
  // order, and additionalProperties is false. A schema with no description writes none at the top
  // level.
  EXPECT_EQ(json::dump(schema),
            R"({"title":"Sample","type":"object","properties":{"label":{"type":"string","description":"A label."},)"
            R"("tier":{"type":"integer","description":"A tier."},"names":{"type":"array","items":{"type":"string"}},)"
            R"("mood":{"type":"string","description":"A mood.","enum":["calm","busy"]},"ratio":{"type":"number"},)"
            R"("flag":{"type":"boolean"}},"required":["label","tier","names","mood","ratio","flag"],)"
            R"("additionalProperties":false})");
  const GenerationSchema described("Described", "What it is.", {});
  EXPECT_EQ(described.toJson()["description"], "What it is.");
}

TEST(GenerationSchemaTest, FindsPropertiesByName) {
  const GenerationSchema schema = sampleSchema();
  ASSERT_NE(schema.property("mood"), nullptr);
  EXPECT_EQ(schema.property("mood")->guides.front().allowedValues(), (std::vector<std::string>{"calm", "busy"}));
  // Names are matched case-sensitively, and a miss returns nullptr.
  EXPECT_EQ(schema.property("Mood"), nullptr);
}

TEST(GenerationSchemaTest, ValidatesContentAgainstTypesAndGuides) {
  EXPECT_NO_THROW(sampleSchema().validate(GeneratedContent(conforming())));

  struct Case {
    const char* name;
    std::function<void(OrderedJson&)> change;
  };
  // Guide values compare case-sensitively ("Calm" is not "calm"). 2^63 held as unsigned is one
  // past the largest signed integer and is refused. An extra key fails, matching
  // additionalProperties false.
  const std::vector<Case> cases = {
      {"missing property", [](OrderedJson& v) { v.erase("tier"); }},
      {"text for integer", [](OrderedJson& v) { v["tier"] = "2"; }},
      {"fraction for integer", [](OrderedJson& v) { v["tier"] = 2.5; }},
      {"integer above signed range", [](OrderedJson& v) { v["tier"] = std::uint64_t(1) << 63; }},
      {"null text", [](OrderedJson& v) { v["label"] = nullptr; }},
      {"value outside guide", [](OrderedJson& v) { v["mood"] = "Calm"; }},
      {"list with a number", [](OrderedJson& v) { v["names"] = OrderedJson{"a", 1}; }},
      {"text for boolean", [](OrderedJson& v) { v["flag"] = "true"; }},
      {"unexpected property", [](OrderedJson& v) { v["extra"] = 1; }},
      {"not a structure", [](OrderedJson& v) { v = OrderedJson::array(); }},
  };
  for (const Case& c : cases) {
    OrderedJson value = conforming();
    c.change(value);
    try {
      sampleSchema().validate(GeneratedContent(value));
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const GenerationError& error) {
      EXPECT_EQ(error.kind(), GenerationError::Kind::decodingFailure) << c.name;
    }
  }
}

// Both ends of the 64-bit signed range pass, INT64_MAX even when stored unsigned. 2.0 also passes
// as an integer and reads back as 2, whereas 2.5 was refused above.
TEST(GenerationSchemaTest, IntegerPropertyAcceptsTheWholeSignedRange) {
  OrderedJson value = conforming();
  value["tier"] = INT64_MIN;
  EXPECT_NO_THROW(sampleSchema().validate(GeneratedContent(value)));
  value["tier"] = std::uint64_t(INT64_MAX);
  EXPECT_NO_THROW(sampleSchema().validate(GeneratedContent(value)));
  value["tier"] = 2.0;
  EXPECT_NO_THROW(sampleSchema().validate(GeneratedContent(value)));
  EXPECT_EQ(GeneratedContent(value).value<std::int64_t>("tier"), 2);
}

}  // namespace
}  // namespace quelvaris
