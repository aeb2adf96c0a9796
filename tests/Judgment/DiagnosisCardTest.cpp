/*
 * Checks DiagnosisCard as a type a language model fills. The tests cover its nine-property schema
 * with descriptions and an allowed-values guide on isThisNormalVerdict, and conversion to and from
 * GeneratedContent, including partial content. They also check the headline derived from the
 * normal verdict, safety tier, confidence level and destructiveness, and a session that rejects
 * output outside the guide. FakeLanguageModel scripts the model's answers for that last test.
 */
#include "Judgment/DiagnosisCard.h"

#include <gtest/gtest.h>

#include "Foundation/Json.h"
#include "LanguageModel/GenerationError.h"
#include "LanguageModel/LanguageModelSession.h"
#include "Support/FakeLanguageModel.h"

namespace quelvaris {
namespace {

using NormalVerdict = DiagnosisCard::NormalVerdict;
using Level = Confidence::Level;

DiagnosisCard sampleCard() {
  return DiagnosisCard("A sync helper.", "It is stuck retrying.", "Far above usual.", "Restart the app", 2,
                       {"cloudd", "bird"}, "likely_abnormal", "High confidence.", "");
}

TEST(DiagnosisCardTest, SixFieldConstructorLeavesTheVerdictUncertainAndTheRestEmpty) {
  // The six-field constructor equals the nine-field one given uncertain and two empty strings.
  const DiagnosisCard card("a", "b", "c", "d", 1, {"e"});
  EXPECT_EQ(card, DiagnosisCard("a", "b", "c", "d", 1, {"e"}, "uncertain", "", ""));
}

TEST(DiagnosisCardTest, NormalVerdictTextsMatchExactly) {
  EXPECT_EQ(DiagnosisCard::allNormalVerdicts,
            (std::array{NormalVerdict::likelyNormal, NormalVerdict::uncertain, NormalVerdict::likelyAbnormal}));
  // Parsing is exact in case and spacing, and rawValue returns the same text that parses.
  const std::vector<std::pair<std::string, std::optional<NormalVerdict>>> cases = {
      {"likely_normal", NormalVerdict::likelyNormal},
      {"uncertain", NormalVerdict::uncertain},
      {"likely_abnormal", NormalVerdict::likelyAbnormal},
      {"Likely_Normal", std::nullopt},
      {"likely_normal ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, verdict] : cases) {
    EXPECT_EQ(DiagnosisCard::normalVerdictFromRawValue(text), verdict) << text;
    if (verdict) {
      EXPECT_EQ(DiagnosisCard::rawValue(*verdict), text);
    }
  }
}

TEST(DiagnosisCardTest, SchemaListsTheNineFieldsInOrderWithTheirGuides) {
  const GenerationSchema schema = DiagnosisCard::generationSchema();
  // The schema has no description of its own, but each of its nine properties has one.
  EXPECT_EQ(schema.description(), std::nullopt);
  using Type = GenerationSchema::ValueType;
  const std::vector<std::pair<std::string, Type>> expected = {
      {"whatItIs", Type::string},          {"whyItsProbablyHot", Type::string},
      {"isThisNormal", Type::string},      {"suggestedAction", Type::string},
      {"actionSafetyTier", Type::integer}, {"causallyLinkedProcesses", Type::stringArray},
      {"isThisNormalVerdict", Type::string}, {"confidenceNote", Type::string},
      {"verdict", Type::string},
  };
  ASSERT_EQ(schema.properties().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& property = schema.properties()[i];
    EXPECT_EQ(property.name, expected[i].first);
    EXPECT_EQ(property.type, expected[i].second) << property.name;
    ASSERT_TRUE(property.description.has_value()) << property.name;
    // Only isThisNormalVerdict carries a guide, which limits it to the three raw verdicts in
    // allNormalVerdicts order.
    EXPECT_EQ(property.guides.empty(), property.name != "isThisNormalVerdict") << property.name;
  }
  EXPECT_EQ(schema.property("isThisNormalVerdict")->guides.at(0).allowedValues(),
            (std::vector<std::string>{"likely_normal", "uncertain", "likely_abnormal"}));
  // These descriptions are compared word for word, so any change to their wording must be made
  // here too.
  EXPECT_EQ(*schema.property("actionSafetyTier")->description,
            "Safety tier of the suggested action: 1 = one-click safe, 2 = warn first, 3 = explain only, no button. "
            "When uncertain, choose 3.");
  EXPECT_EQ(*schema.property("verdict")->description,
            "Always output an empty string here. The app writes the plain-English verdict headline itself from the "
            "detector's judgment; do not compose one.");
  EXPECT_EQ(*schema.property("causallyLinkedProcesses")->description,
            "Process names causally linked to this anomaly, from the knowledge map's causallyLinked field only. "
            "Empty if none.");
}

TEST(DiagnosisCardTest, ConvertsToAndFromGeneratedContent) {
  const GeneratedContent content = sampleCard().generatedContent();
  EXPECT_EQ(content.generationID(), std::nullopt);
  // The card's own content has no generation id and its JSON follows schema order. It reads back
  // to an equal card and passes the schema's validation.
  EXPECT_EQ(content.jsonText(),
            R"({"whatItIs":"A sync helper.","whyItsProbablyHot":"It is stuck retrying.","isThisNormal":"Far above )"
            R"(usual.","suggestedAction":"Restart the app","actionSafetyTier":2,"causallyLinkedProcesses":["cloudd",)"
            R"("bird"],"isThisNormalVerdict":"likely_abnormal","confidenceNote":"High confidence.","verdict":""})");
  EXPECT_EQ(DiagnosisCard::fromGeneratedContent(content), sampleCard());
  EXPECT_NO_THROW(DiagnosisCard::generationSchema().validate(content));
}

TEST(DiagnosisCardTest, ContentMissingOrMistypingAnyPropertyDoesNotMakeACard) {
  const GenerationSchema schema = DiagnosisCard::generationSchema();
  for (const auto& property : schema.properties()) {
    OrderedJson missing = sampleCard().generatedContent().json();
    missing.erase(property.name);
    EXPECT_THROW(DiagnosisCard::fromGeneratedContent(GeneratedContent(missing)), GenerationError) << property.name;
    OrderedJson mistyped = sampleCard().generatedContent().json();
    // String properties get the number 1 and every other property gets the string "x", which is
    // the wrong type for both the integer tier and the string array.
    mistyped[property.name] = property.type == GenerationSchema::ValueType::string ? OrderedJson(1) : OrderedJson("x");
    EXPECT_THROW(DiagnosisCard::fromGeneratedContent(GeneratedContent(mistyped)), GenerationError) << property.name;
  }
}

TEST(DiagnosisCardTest, PartiallyGeneratedReadsOnlyWhatIsPresent) {
  // Only the generation id and the two present fields are filled; every other field stays empty.
  const GeneratedContent partial(OrderedJson{{"whatItIs", "A sync helper."}, {"actionSafetyTier", 3}}, "gen-1");
  DiagnosisCard::PartiallyGenerated expected;
  expected.id = "gen-1";
  expected.whatItIs = "A sync helper.";
  expected.actionSafetyTier = 3;
  EXPECT_EQ(DiagnosisCard::PartiallyGenerated::fromGeneratedContent(partial), expected);

  // Whole content also reads as partial content, keeping the list and the empty verdict. Its id is
  // nullopt because the card's content carries none.
  const auto whole = DiagnosisCard::PartiallyGenerated::fromGeneratedContent(sampleCard().generatedContent());
  EXPECT_EQ(whole.id, std::nullopt);
  EXPECT_EQ(whole.causallyLinkedProcesses, sampleCard().causallyLinkedProcesses);
  EXPECT_EQ(whole.verdict, "");
}

TEST(DiagnosisCardTest, DerivesTheHeadline) {
  struct Case {
    std::string normalVerdict;
    std::int64_t tier;
    Level level;
    bool destructive;
    std::string_view headline;
  };
  const std::string_view fine = DiagnosisCard::Verdict::looksFine;
  const std::string_view worth = DiagnosisCard::Verdict::worthALook;
  const std::string_view needs = DiagnosisCard::Verdict::needsALook;
  // likely_normal gives This looks fine with tier 2, 0 or -4, medium or high confidence and no
  // destructive action, while tier 3, low confidence or a destructive action give Worth a look.
  // likely_abnormal gives This needs a look at medium or high confidence and Worth a look at low.
  // Any other text, including uncertain, a case variant, the empty string or a trailing space,
  // gives Worth a look even at high confidence. The score stays 0.5, so only the level varies.
  const std::vector<Case> cases = {
      {"likely_abnormal", 1, Level::low, false, worth},
      {"likely_abnormal", 3, Level::medium, true, needs},
      {"likely_abnormal", 1, Level::high, false, needs},
      {"likely_normal", 2, Level::medium, false, fine},
      {"likely_normal", 0, Level::high, false, fine},
      {"likely_normal", -4, Level::high, false, fine},
      {"likely_normal", 3, Level::medium, false, worth},
      {"likely_normal", 2, Level::low, false, worth},
      {"likely_normal", 2, Level::medium, true, worth},
      {"uncertain", 1, Level::high, false, worth},
      {"Likely_Normal", 1, Level::high, false, worth},
      {"", 1, Level::high, false, worth},
      {"likely_abnormal ", 1, Level::high, false, worth},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DiagnosisCard::deriveVerdict(c.normalVerdict, c.tier, Confidence{0.5, c.level}, c.destructive),
              c.headline)
        << "'" << c.normalVerdict << "' tier " << c.tier << " level " << Confidence::rawValue(c.level);
  }
  // The headline texts themselves are fixed.
  EXPECT_EQ(fine, "This looks fine");
  EXPECT_EQ(worth, "Worth a look");
  EXPECT_EQ(needs, "This needs a look");
}

TEST(DiagnosisCardTest, AModelGeneratesCardsOnlyWithinTheVerdictGuide) {
  auto model = std::make_shared<testing::FakeLanguageModel>();
  LanguageModelSession session(model, {}, "Fill the card.");
  // The fake model answers with the scripted card, which respond decodes back into an equal
  // DiagnosisCard.
  model->script({testing::FakeLanguageModel::Step::answer(sampleCard())});
  EXPECT_EQ(session.respond<DiagnosisCard>("Fill the diagnosis card for this anomaly.").content, sampleCard());

  DiagnosisCard offGuide = sampleCard();
  offGuide.isThisNormalVerdict = "abnormal";
  model->script({testing::FakeLanguageModel::Step::answer(offGuide)});
  // An answer whose verdict lies outside the guide's allowed values makes respond throw
  // GenerationError instead of returning a card.
  EXPECT_THROW(session.respond<DiagnosisCard>("Fill the diagnosis card for this anomaly."), GenerationError);
}

}  // namespace
}  // namespace quelvaris
