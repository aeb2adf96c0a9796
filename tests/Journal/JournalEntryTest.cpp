/*
 * Checks JournalEntry and AnomalyResolution: the resolution's raw strings, labels and declaration
 * order, how JSON becomes a resolution, the clamped duration, an entry's JSON form in both
 * directions, and equality that treats canonically equivalent text as equal. testing::makeEntry
 * fills every field a test leaves out.
 */
#include "Journal/JournalEntry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Foundation/Json.h"
#include "Journal/EntryBuilder.h"

namespace quelvaris {
namespace {

using testing::makeEntry;

TEST(AnomalyResolutionTest, StringValuesLabelsAndOrder) {
  struct Row {
    AnomalyResolution resolution;
    const char* rawValue;
    const char* label;
  };
  const Row rows[] = {
      {AnomalyResolution::recovered, "recovered", "Recovered"},
      {AnomalyResolution::ended, "ended", "Process ended"},
      {AnomalyResolution::dismissed, "dismissed", "Dismissed"},
      {AnomalyResolution::actioned, "actioned", "Handled"},
      {AnomalyResolution::acknowledged, "acknowledged", "Marked normal"},
      {AnomalyResolution::snoozed, "snoozed", "Snoozed"},
  };
  // Fails when allCases gains a case without a row, since the loop compares rows to allCases by
  // index.
  ASSERT_EQ(std::size(rows), anomaly_resolution::allCases.size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].rawValue);
    EXPECT_EQ(anomaly_resolution::allCases[i], rows[i].resolution);
    EXPECT_EQ(anomaly_resolution::rawValue(rows[i].resolution), rows[i].rawValue);
    EXPECT_EQ(anomaly_resolution::label(rows[i].resolution), rows[i].label);
    EXPECT_EQ(anomaly_resolution::fromRawValue(rows[i].rawValue), rows[i].resolution);
  }
  // Raw values must match exactly: a label in either case, the empty string and a trailing space
  // all parse to nullopt.
  for (const char* other : {"Recovered", "", "handled", "recovered "}) {
    EXPECT_EQ(anomaly_resolution::fromRawValue(other), std::nullopt) << other;
  }
}

TEST(AnomalyResolutionTest, JsonReadingIsTolerantOfUnknownStringsOnly) {
  EXPECT_EQ(anomaly_resolution::fromJson(Json("snoozed")), AnomalyResolution::snoozed);
  // An unknown or empty string reads as dismissed, while a number, null, boolean or array throws
  // JsonError.
  EXPECT_EQ(anomaly_resolution::fromJson(Json("expired")), AnomalyResolution::dismissed);
  EXPECT_EQ(anomaly_resolution::fromJson(Json("")), AnomalyResolution::dismissed);
  for (const Json& value : {Json(3), Json(nullptr), Json(true), Json::array({"recovered"})}) {
    EXPECT_THROW(anomaly_resolution::fromJson(value), JsonError) << value.dump();
  }
}

TEST(JournalEntryTest, DurationIsNeverNegativeOrNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    double detectedAt, resolvedAt, duration;
  };
  // duration is resolvedAt minus detectedAt, as in 1600.5 - 1000 = 600.5; a negative difference or
  // a NaN on either side gives 0.
  const Row rows[] = {
      {1000, 1600.5, 600.5},
      {1000, 1000, 0},
      {1600, 1000, 0},
      {nan, 1000, 0},
      {1000, nan, 0},
  };
  for (const auto& row : rows) {
    auto entry = makeEntry(1, "Builder", "sustained_cpu", AnomalyResolution::recovered, row.detectedAt,
                           row.resolvedAt);
    EXPECT_EQ(entry.duration(), row.duration) << row.detectedAt << " -> " << row.resolvedAt;
  }
}

TEST(JournalEntryTest, JsonFormKeepsEveryFieldAndLeavesOutAnAbsentBundleID) {
  auto entry = makeEntry(7, "Xcode", "novel_process", AnomalyResolution::actioned, 700000000.25, 700000100.5,
                         "com.apple.dt.Xcode");
  entry.safetyTier = -3;
  entry.judgedByModel = true;
  // Keys are written in field order and times keep their fractions. The id is the upper-case UUID
  // makeEntry derives from 7, and summary and action are makeEntry's defaults.
  EXPECT_EQ(json::dump(entry.toJson()),
            R"({"id":"00000000-0000-4000-8000-000000000007","processName":"Xcode","bundleID":"com.apple.dt.Xcode",)"
            R"("kind":"novel_process","summary":"Used a full core for 25 minutes","action":"Quit the app",)"
            R"("safetyTier":-3,"judgedByModel":true,"detectedAt":700000000.25,"resolvedAt":700000100.5,)"
            R"("resolution":"actioned"})");
  EXPECT_EQ(JournalEntry::fromJson(json::parse(json::dump(entry.toJson()))), entry);

  // Resetting bundleID drops the key rather than writing null, and reading it back still gives an
  // equal entry.
  entry.bundleID.reset();
  auto object = entry.toJson();
  EXPECT_FALSE(object.contains("bundleID"));
  EXPECT_EQ(JournalEntry::fromJson(json::parse(json::dump(object))), entry);
}

TEST(JournalEntryTest, ReadingAcceptsLowerCaseIdsNullBundleIDAndIntegerTimes) {
  auto entry = JournalEntry::fromJson(json::parse(
      R"({"id":"0000000a-0000-4000-8000-00000000000b","processName":"p","bundleID":null,"kind":"k","summary":"",)"
      R"("action":"","safetyTier":1,"judgedByModel":false,"detectedAt":5,"resolvedAt":6,"resolution":"ended",)"
      R"("extra":{"ignored":true}})"));
  // A lower-case id reads into the same UUID and prints in upper case. A null bundleID, integer
  // times and unknown keys such as extra are also accepted.
  EXPECT_EQ(entry.id.uuidString(), "0000000A-0000-4000-8000-00000000000B");
  EXPECT_EQ(entry.bundleID, std::nullopt);
  EXPECT_EQ(entry.detectedAt, Date{5});
  EXPECT_EQ(entry.resolution, AnomalyResolution::ended);
}

TEST(JournalEntryTest, WritingRefusesTimesThatJsonCannotHold) {
  // Infinity and NaN have no JSON number form, so toJson throws JsonError rather than writing
  // them.
  for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    auto entry = makeEntry(1);
    entry.resolvedAt = Date{bad};
    EXPECT_THROW(entry.toJson(), JsonError);
  }
}

TEST(JournalEntryTest, EqualityComparesTextsByCanonicalEquivalence) {
  auto composed = makeEntry(1, "Caf\u00e9");
  auto decomposed = makeEntry(1, "Cafe\u0301");
  EXPECT_EQ(composed, decomposed);
  auto otherId = makeEntry(2, "Caf\u00e9");
  EXPECT_NE(composed, otherId);
  auto withBundle = composed;
  // An empty bundle ID is a value, so it differs from no bundle ID; a different id also makes
  // entries unequal even when their text is equal.
  withBundle.bundleID = "";
  EXPECT_NE(composed, withBundle);
}

}  // namespace
}  // namespace quelvaris
