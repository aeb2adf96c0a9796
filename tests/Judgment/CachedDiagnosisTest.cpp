/*
 * Checks CachedDiagnosis, which keeps a DiagnosisCard's fields along with the anomaly kind's raw
 * text and whether a model judged it. The tests cover its JSON form: the exact key order when
 * written, defaults for the three later keys when read, and JsonError for missing, null or
 * mistyped required values.
 */
#include "Judgment/CachedDiagnosis.h"

#include <gtest/gtest.h>

#include "Foundation/Json.h"

namespace quelvaris {
namespace {

DiagnosisCard sampleCard() {
  return DiagnosisCard("A sync helper.", "It is stuck retrying.", "Far above usual.", "Restart the app", 2,
                       {"cloudd"}, "likely_normal", "Medium confidence.", "This looks fine");
}

// A complete record with all eleven keys, which each test below alters key by key.
Json storedRecord() {
  return json::parse(R"({"whatItIs":"w","whyItsProbablyHot":"y","isThisNormal":"n","suggestedAction":"s",)"
                     R"("actionSafetyTier":3,"causallyLinkedProcesses":["a"],"anomalyKind":"disk.thrash",)"
                     R"("judgedByModel":true,"isThisNormalVerdict":"likely_abnormal","confidenceNote":"c",)"
                     R"("verdict":"v"})");
}

TEST(CachedDiagnosisTest, KeepsTheCardItsKindAndWhoJudgedIt) {
  const CachedDiagnosis cached(sampleCard(), Anomaly::Kind::energyWakeups, true);
  // The kind is stored as its raw text, energy.wakeups, and card() rebuilds a card equal to the
  // one stored.
  EXPECT_EQ(cached.anomalyKind, "energy.wakeups");
  EXPECT_TRUE(cached.judgedByModel);
  EXPECT_EQ(cached.card(), sampleCard());
}

TEST(CachedDiagnosisTest, EncodesAllElevenKeysInFieldOrder) {
  const CachedDiagnosis cached(DiagnosisCard("", "", "", "", 1, {}), Anomaly::Kind::sustainedCPU, false);
  // A six-field card supplies uncertain and two empty strings. Keys are written in field order,
  // with the kind's raw text and the model flag between the card's first six fields and its last
  // three.
  EXPECT_EQ(json::dump(cached.toJson()),
            R"({"whatItIs":"","whyItsProbablyHot":"","isThisNormal":"","suggestedAction":"","actionSafetyTier":1,)"
            R"("causallyLinkedProcesses":[],"anomalyKind":"sustained_cpu","judgedByModel":false,)"
            R"("isThisNormalVerdict":"uncertain","confidenceNote":"","verdict":""})");
  const CachedDiagnosis full(sampleCard(), Anomaly::Kind::diskThrash, true);
  EXPECT_EQ(CachedDiagnosis::fromJson(json::parse(json::dump(full.toJson()))), full);
}

TEST(CachedDiagnosisTest, LateKeysDefaultWhenMissingOrNull) {
  for (const bool asNull : {false, true}) {
    Json record = storedRecord();
    // The three keys after judgedByModel are optional: missing and null both give uncertain and
    // empty strings, and an unknown key is ignored.
    for (const char* key : {"isThisNormalVerdict", "confidenceNote", "verdict"}) {
      if (asNull) {
        record[key] = nullptr;
      } else {
        record.erase(key);
      }
    }
    record["somethingNewer"] = 1;
    const CachedDiagnosis cached = CachedDiagnosis::fromJson(record);
    EXPECT_EQ(cached.isThisNormalVerdict, "uncertain");
    EXPECT_EQ(cached.confidenceNote, "");
    EXPECT_EQ(cached.verdict, "");
    EXPECT_EQ(cached.anomalyKind, "disk.thrash");
    EXPECT_EQ(cached.causallyLinkedProcesses, std::vector<std::string>{"a"});
  }
}

TEST(CachedDiagnosisTest, RefusesMissingRequiredKeysAndMistypedValues) {
  // Each of the eight other keys is required, and both absence and null throw.
  for (const char* key : {"whatItIs", "whyItsProbablyHot", "isThisNormal", "suggestedAction", "actionSafetyTier",
                          "causallyLinkedProcesses", "anomalyKind", "judgedByModel"}) {
    Json missing = storedRecord();
    missing.erase(key);
    EXPECT_THROW(CachedDiagnosis::fromJson(missing), JsonError) << key << " missing";
    Json null = storedRecord();
    null[key] = nullptr;
    EXPECT_THROW(CachedDiagnosis::fromJson(null), JsonError) << key << " null";
  }
  // Values are not coerced. A fractional or string tier, a string or mixed array, a string or
  // number for the flag, and wrong types for the optional keys when present all throw.
  const std::vector<std::pair<const char*, Json>> mistyped = {
      {"actionSafetyTier", 2.5},          {"actionSafetyTier", "2"},
      {"causallyLinkedProcesses", "a"},   {"causallyLinkedProcesses", Json::array({"a", 2})},
      {"judgedByModel", "true"},          {"judgedByModel", 1},
      {"isThisNormalVerdict", 1},         {"confidenceNote", false},
      {"verdict", Json::array()},         {"whatItIs", 3},
  };
  for (const auto& [key, value] : mistyped) {
    Json record = storedRecord();
    record[key] = value;
    EXPECT_THROW(CachedDiagnosis::fromJson(record), JsonError) << key << " = " << value.dump();
  }
  // A top-level array is refused as a record.
  EXPECT_THROW(CachedDiagnosis::fromJson(Json::array()), JsonError);
}

}  // namespace
}  // namespace quelvaris
