/*
 * Checks the two JSON forms of ExpertResult: the disk form with camelCase keys, written by toJson
 * and read by fromJson, and the wire form with snake_case keys, written by toWireJson and read by
 * fromWireJson. Both writers leave out unset optional fields but always write the evidence array.
 * The disk reader demands that array, while the wire reader treats every key as optional. Each
 * reader throws JsonError on wrong types, and both forms must read back exactly what they wrote.
 */
#include "Escalation/ExpertResult.h"

#include <gtest/gtest.h>

#include <string>

#include "Foundation/Json.h"

namespace quelvaris {
namespace {

// Sets every field, including an empty note that is present rather than absent and evidence that
// is not validated, so round trips must keep each value as it is.
ExpertResult fullResult() {
  ExpertResult result;
  result.whatItIs = "  Indexer  ";  // texts are kept exactly, spaces included
  result.whyItsProbablyHot = "Rebuilding its index after an update";
  result.isThisNormal = "Yes, for an hour or so";
  result.suggestedAction = "Wait";
  result.actionSafetyTier = 7;  // taken as given, not range-checked
  result.evidence = {{"https://example.com/a/b", "Vendor notes"}, {"not a url", "é ✓"}};
  result.note = "";
  return result;
}

TEST(ExpertResultDisk, WritesPresentFieldsOnlyAndAlwaysTheEvidence) {
  ExpertResult onlyWhat;
  onlyWhat.whatItIs = "x";
  // Only the text that is set appears, plus the evidence key; an empty result still yields an
  // empty evidence array.
  EXPECT_EQ(json::dump(onlyWhat.toJson()), R"({"whatItIs":"x","evidence":[]})");
  EXPECT_EQ(json::dump(ExpertResult{}.toJson()), R"({"evidence":[]})");
  EXPECT_EQ(json::dump(fullResult().toJson()),
            R"({"whatItIs":"  Indexer  ","whyItsProbablyHot":"Rebuilding its index after an update",)"
            R"("isThisNormal":"Yes, for an hour or so","suggestedAction":"Wait","actionSafetyTier":7,)"
            R"("evidence":[{"url":"https://example.com/a/b","note":"Vendor notes"},{"url":"not a url","note":"é ✓"}],)"
            R"("note":""})");
}

TEST(ExpertResultDisk, ReadsBackWhatItWrote) {
  ExpertResult onlyTier;
  onlyTier.actionSafetyTier = -2;
  for (const ExpertResult& result : {fullResult(), ExpertResult{}, onlyTier}) {
    EXPECT_EQ(ExpertResult::fromJson(json::parse(json::dump(result.toJson()))), result);
  }
}

TEST(ExpertResultDisk, ReadsNullAsAbsentIgnoresExtraKeysAndRequiresTheEvidence) {
  const auto read = ExpertResult::fromJson(
      json::parse(R"({"whatItIs":null,"note":"n","confidence":0.9,"evidence":[{"url":"u","note":"v","x":1}]})"));
  ExpertResult expected;
  expected.note = "n";
  expected.evidence = {{"u", "v"}};
  EXPECT_EQ(read, expected);

  // Each of these throws: missing, null or non-array evidence, an item lacking a string url or
  // note, a non-string text, a non-integer or quoted tier, and a top-level array. Extra keys are
  // ignored, so in the snake_case case only the false note fails.
  const char* unreadable[] = {
      R"({})",
      R"({"evidence":null})",
      R"({"evidence":{}})",
      R"({"evidence":[{"url":"u"}]})",
      R"({"evidence":[{"note":"n"}]})",
      R"({"evidence":[{"url":null,"note":"n"}]})",
      R"({"evidence":["u"]})",
      R"({"evidence":[],"whatItIs":1})",
      R"({"evidence":[],"actionSafetyTier":2.5})",
      R"({"evidence":[],"actionSafetyTier":"2"})",
      R"({"evidence":[],"what_it_is":"snake case is not the disk form","note":false})",
      R"([])",
  };
  for (const char* text : unreadable) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ExpertResult::fromJson(json::parse(text)), JsonError);
  }
}

TEST(ExpertResultWire, ReadsSnakeCaseWithEveryKeyOptional) {
  struct Case {
    const char* text;
    ExpertResult expected;
  };
  ExpertResult tierTwo;
  tierTwo.actionSafetyTier = 2;
  ExpertResult cited;
  cited.whatItIs = "w";
  cited.whyItsProbablyHot = "y";
  cited.isThisNormal = "i";
  cited.suggestedAction = "s";
  cited.note = "n";
  cited.evidence = {{"b", "2"}, {"a", "1"}};
  // Unlike the disk form, missing or null evidence reads as an empty list, and a tier written as
  // 2.0 or 2e0 is taken as the integer 2.
  const Case cases[] = {
      {R"({})", ExpertResult{}},
      {R"({"evidence":null,"what_it_is":null})", ExpertResult{}},
      {R"({"action_safety_tier":2})", tierTwo},
      {R"({"action_safety_tier":2.0})", tierTwo},
      {R"({"action_safety_tier":2e0})", tierTwo},
      {R"({"what_it_is":"w","why_its_probably_hot":"y","is_this_normal":"i","suggested_action":"s","note":"n",)"
       R"("evidence":[{"url":"b","note":"2"},{"url":"a","note":"1","rank":3}],"confidence":"high"})",
       cited},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ExpertResult::fromWireJson(json::parse(c.text)), c.expected);
  }
}

TEST(ExpertResultWire, RefusesWrongTypes) {
  // A fractional, very large or quoted tier, non-string texts, non-array evidence, an evidence
  // item with a null or numeric field, and a bare string all throw; null means absent only at the
  // top level.
  const char* unreadable[] = {
      R"({"action_safety_tier":2.5})",
      R"({"action_safety_tier":9223372036854775808})",
      R"({"action_safety_tier":"2"})",
      R"({"what_it_is":3})",
      R"({"note":["n"]})",
      R"({"evidence":"none"})",
      R"({"evidence":[{"url":"u","note":null}]})",
      R"({"evidence":[{"url":1,"note":"n"}]})",
      R"("result")",
  };
  for (const char* text : unreadable) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ExpertResult::fromWireJson(json::parse(text)), JsonError);
  }
}

TEST(ExpertResultWire, WritesTheSameShapeItReads) {
  ExpertResult onlyWhat;
  onlyWhat.whatItIs = "x";
  onlyWhat.actionSafetyTier = 2;
  // The wire writer keeps field order rather than sorting keys, and it still writes an empty
  // evidence array.
  EXPECT_EQ(json::dump(onlyWhat.toWireJson()), R"({"what_it_is":"x","action_safety_tier":2,"evidence":[]})");
  for (const ExpertResult& result : {fullResult(), ExpertResult{}, onlyWhat}) {
    EXPECT_EQ(ExpertResult::fromWireJson(json::parse(json::dump(result.toWireJson()))), result);
  }
}

}  // namespace
}  // namespace quelvaris
