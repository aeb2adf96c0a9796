/*
 * Checks that TriagePollResponse::fromJson() reads a poll answer into a status and an optional
 * ExpertResult, and that any malformed part makes the whole read throw JsonError.
 */
#include "Escalation/TriagePollResponse.h"

#include <gtest/gtest.h>

#include "Foundation/Json.h"

namespace quelvaris {
namespace {

// A missing or null result gives nullopt, while an empty object gives a default ExpertResult.
// Unknown keys such as eta are ignored, an empty status is accepted, and a null evidence counts as
// absent.
TEST(TriagePollResponseJson, ReadsTheStatusAndAnOptionalResult) {
  ExpertResult noteOnly;
  noteOnly.note = "x";
  struct Case {
    const char* text;
    TriagePollResponse expected;
  };
  const Case cases[] = {
      {R"({"status":"pending"})", {"pending", std::nullopt}},
      {R"({"status":"failed","result":null})", {"failed", std::nullopt}},
      {R"({"status":"complete","result":{}})", {"complete", ExpertResult{}}},
      {R"({"status":"failed","result":{"note":"x"},"eta":5})", {"failed", noteOnly}},
      {R"({"status":"","result":{"evidence":null}})", {"", ExpertResult{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TriagePollResponse::fromJson(json::parse(c.text)), c.expected);
  }
}

// status must be a string, result an object, and action_safety_tier a whole number. An evidence
// entry with only a url is rejected, as is a top-level array.
TEST(TriagePollResponseJson, AnyFaultMakesTheWholeAnswerUnreadable) {
  const char* unreadable[] = {
      R"({})",
      R"({"status":null,"result":{}})",
      R"({"status":1})",
      R"({"status":"complete","result":[]})",
      R"({"status":"complete","result":"done"})",
      R"({"status":"complete","result":{"action_safety_tier":2.5}})",
      R"({"status":"complete","result":{"evidence":[{"url":"u"}]}})",
      R"(["complete"])",
  };
  for (const char* text : unreadable) {
    SCOPED_TRACE(text);
    EXPECT_THROW(TriagePollResponse::fromJson(json::parse(text)), JsonError);
  }
}

}  // namespace
}  // namespace quelvaris
