/*
 * Checks GeneratedContent's typed reads. value<T> needs the property to be present, non-null and
 * of the right type, and otherwise throws a GenerationError of kind decodingFailure. optionalValue
 * returns nullopt for absent or null properties but still checks the type. fromJsonText parses
 * answer text, keeping key order and a generation ID.
 */
#include "LanguageModel/GeneratedContent.h"

#include <gtest/gtest.h>

#include "Foundation/Json.h"
#include "LanguageModel/GenerationError.h"

namespace quelvaris {
namespace {

// One fixture with each JSON kind. "big" is past the 32-bit range, for the narrowing check, and
// "nothing" is an explicit null.
const GeneratedContent content(OrderedJson{{"text", "hi"}, {"count", 3}, {"big", INT64_C(5000000000)},
                                           {"ratio", 2.5}, {"flag", false}, {"names", {"a", "b"}},
                                           {"nothing", nullptr}});

// Passes only when read throws a GenerationError of kind decodingFailure. Any other exception
// escapes and fails the test.
void expectDecodingFailure(const std::function<void()>& read, const char* what) {
  try {
    read();
    ADD_FAILURE() << what << " was read";
  } catch (const GenerationError& error) {
    EXPECT_EQ(error.kind(), GenerationError::Kind::decodingFailure) << what;
  }
}

TEST(GeneratedContentTest, ReadsPropertiesByNameWithTheirTypes) {
  EXPECT_EQ(content.value<std::string>("text"), "hi");
  EXPECT_EQ(content.value<std::int64_t>("count"), 3);
  EXPECT_EQ(content.value<std::int64_t>("big"), 5000000000);
  EXPECT_EQ(content.value<double>("ratio"), 2.5);
  // An integer may be read as a double, but a fraction cannot be read as an integer.
  EXPECT_EQ(content.value<double>("count"), 3.0);
  EXPECT_FALSE(content.value<bool>("flag"));
  EXPECT_EQ(content.value<std::vector<std::string>>("names"), (std::vector<std::string>{"a", "b"}));
  // hasProperty is true even for a property whose value is null.
  EXPECT_TRUE(content.hasProperty("nothing"));
  EXPECT_FALSE(content.hasProperty("absent"));
}

TEST(GeneratedContentTest, RequiredReadsFailOnMissingNullOrMistypedProperties) {
  expectDecodingFailure([] { content.value<std::string>("absent"); }, "missing");
  expectDecodingFailure([] { content.value<std::string>("nothing"); }, "null");
  expectDecodingFailure([] { content.value<std::string>("count"); }, "integer as text");
  expectDecodingFailure([] { content.value<std::int64_t>("ratio"); }, "not an integer");
  // 5000000000 exceeds 2147483647, so a 32-bit read is refused rather than truncated.
  expectDecodingFailure([] { content.value<std::int32_t>("big"); }, "out of 32-bit range");
  expectDecodingFailure([] { content.value<std::vector<std::string>>("text"); }, "text as list");
  // Content whose root is not an object fails any property read.
  expectDecodingFailure([] { GeneratedContent(OrderedJson("x")).value<std::string>("text"); }, "not a structure");
}

TEST(GeneratedContentTest, OptionalReadsSkipAbsentValuesButStillCheckTypes) {
  EXPECT_EQ(content.optionalValue<std::string>("absent"), std::nullopt);
  EXPECT_EQ(content.optionalValue<std::string>("nothing"), std::nullopt);
  EXPECT_EQ(content.optionalValue<std::string>("text"), "hi");
  expectDecodingFailure([] { content.optionalValue<bool>("text"); }, "text as boolean");
}

TEST(GeneratedContentTest, ParsesAnswerTextKeepingOrderAndGenerationID) {
  const GeneratedContent parsed = GeneratedContent::fromJsonText(R"({"z":1,"a":"b"})", "gen-7");
  // The text comes back with "z" still before "a", so parsing keeps insertion order rather than
  // sorting keys.
  EXPECT_EQ(parsed.jsonText(), R"({"z":1,"a":"b"})");
  EXPECT_EQ(parsed.generationID(), "gen-7");
  // Empty text, an unclosed brace, trailing text after a complete value, and non-JSON all fail to
  // parse.
  for (const char* bad : {"", "{", "{} trailing", "not json"}) {
    expectDecodingFailure([bad] { GeneratedContent::fromJsonText(bad); }, bad);
  }
}

}  // namespace
}  // namespace quelvaris
