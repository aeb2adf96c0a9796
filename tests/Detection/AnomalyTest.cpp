/*
 * Checks the anomaly kinds' string mapping, how confidence scores are clamped and given levels,
 * their JSON form, field-by-field anomaly equality, and the default detection thresholds. Each
 * test builds its values directly and compares them, and no test shares state with another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "Detection/Anomaly.h"
#include "Detection/DetectionThresholds.h"
#include "Foundation/Json.h"

namespace quelvaris {
namespace {

TEST(AnomalyTest, KindsRoundTripTheirStringValues) {
  std::set<std::string_view> values;
  // Every kind must survive rawValue followed by kindFromRawValue. The set collects the strings so
  // that a duplicate can be caught below.
  for (auto kind : Anomaly::allKinds) {
    EXPECT_EQ(Anomaly::kindFromRawValue(Anomaly::rawValue(kind)), kind);
    values.insert(Anomaly::rawValue(kind));
  }
  // A set smaller than allKinds would mean two kinds share one string.
  EXPECT_EQ(values.size(), Anomaly::allKinds.size());
  EXPECT_EQ(Anomaly::kindFromRawValue("memory.leak_footprint"), Anomaly::Kind::memoryLeakFootprint);
  // Parsing is exact: a wrong case, a hyphen in place of an underscore, an unknown name or an
  // empty string each yield no kind.
  for (const char* bad : {"Sustained_cpu", "sustained-cpu", "energy_wakeups", "", "gpu.Saturation"}) {
    EXPECT_FALSE(Anomaly::kindFromRawValue(bad)) << bad;
  }
  // Labels need not be unique, since both memory kinds map to the same plain text.
  EXPECT_EQ(Anomaly::plainLabel(Anomaly::Kind::rssLeak), "Memory climbing");
  EXPECT_EQ(Anomaly::plainLabel(Anomaly::Kind::memoryLeakFootprint), "Memory climbing");
  EXPECT_EQ(Anomaly::plainLabel(Anomaly::Kind::novelProcess), "New, unrecognized process");
  EXPECT_EQ(Anomaly::rawValue(Anomaly::Kind::cpuTimeRatio), "cputime_ratio");
}

TEST(ConfidenceTest, ScoreClampsAndLevels) {
  // Each row gives the input score, the stored score and the level. Scores are clamped to 0
  // through 1. Below 0.5 is low, 0.5 up to but not including 0.8 is medium, and 0.8 or more is
  // high. So 0.4999 stays low and the infinities clamp to the ends.
  const std::tuple<double, double, Confidence::Level> cases[] = {
      {-0.2, 0, Confidence::Level::low},    {0, 0, Confidence::Level::low},
      {0.4999, 0.4999, Confidence::Level::low}, {0.5, 0.5, Confidence::Level::medium},
      {0.7999, 0.7999, Confidence::Level::medium}, {0.8, 0.8, Confidence::Level::high},
      {1.7, 1, Confidence::Level::high},   {INFINITY, 1, Confidence::Level::high},
      {-INFINITY, 0, Confidence::Level::low},
  };
  for (const auto& [score, clamped, level] : cases) {
    SCOPED_TRACE(score);
    const auto confidence = Confidence::fromScore(score);
    EXPECT_EQ(confidence.score, clamped);
    EXPECT_EQ(confidence.level, level);
  }
  // NaN passes through unclamped and falls to the low level.
  const auto nan = Confidence::fromScore(std::nan(""));
  EXPECT_TRUE(std::isnan(nan.score));
  EXPECT_EQ(nan.level, Confidence::Level::low);
  // Scores compare as doubles, so a NaN confidence is unequal even to itself.
  EXPECT_NE(nan, nan);
}

TEST(ConfidenceTest, JsonKeepsValuesAsTheyStand) {
  // Decoding neither clamps again nor derives the level again: a score of 1.7 with level low is
  // kept as written.
  const auto decoded = Confidence::fromJson(json::parse(R"({"score": 1.7, "level": "low"})"));
  EXPECT_EQ(decoded.score, 1.7);
  EXPECT_EQ(decoded.level, Confidence::Level::low);
  EXPECT_EQ(json::dump(Confidence::fromScore(0.5).toJson()), R"({"score":0.5,"level":"medium"})");
  // A missing field, a score given as a string, or a level in the wrong case each make fromJson
  // throw.
  for (const char* bad : {R"({"level":"low"})", R"({"score":1})", R"({"score":"1","level":"low"})",
                          R"({"score":1,"level":"Low"})"}) {
    EXPECT_THROW(Confidence::fromJson(json::parse(bad)), JsonError) << bad;
  }
  // Encoding refuses a NaN score, because JSON has no NaN.
  EXPECT_THROW(Confidence::fromScore(std::nan("")).toJson(), JsonError);
}

TEST(AnomalyTest, EqualityComparesEveryFieldAndNaNEqualsNothing) {
  Anomaly a;
  a.kind = Anomaly::Kind::diskThrash;
  a.magnitudeCurve = {1, 2};
  // An infinite deviation still equals itself; only NaN breaks equality.
  a.baselineDeviation = INFINITY;
  Anomaly b = a;
  EXPECT_EQ(a, b);
  b.alsoObserved.push_back("note");
  EXPECT_NE(a, b);
  b = a;
  // One NaN element in the curve makes the whole anomaly unequal to itself.
  b.magnitudeCurve[1] = std::nan("");
  EXPECT_NE(b, b);
  b = a;
  // An empty string differs from the default context, so even an empty systemContext counts in
  // equality.
  b.systemContext = "";
  EXPECT_NE(a, b);
}

TEST(DetectionThresholdsTest, Defaults) {
  const DetectionThresholds t;
  // In bytes the defaults are 512 MiB and 16 GiB for the rss floor and ceiling and 256 MiB for the
  // footprint floor. The disk and network floors are 40 and 25 MiB per second.
  EXPECT_EQ(t.rssFloorBytes, 1ULL << 29);
  EXPECT_EQ(t.rssCeilingBytes, 1ULL << 34);
  EXPECT_EQ(t.footprintFloorBytes, 1ULL << 28);
  EXPECT_EQ(t.diskFloorBytesPerSecond, 40.0 * (1 << 20));
  EXPECT_EQ(t.networkFloorBytesPerSecond, 25.0 * (1 << 20));
  EXPECT_EQ(t.warmUpObservations, 3);
  EXPECT_EQ(t.seasonalMinimumObservations, 5);
  EXPECT_EQ(t.sustainedCPUWindow, 1500);
  EXPECT_EQ(t.cpuTimeRatioMinimumUptime, 21600);
}

}  // namespace
}  // namespace quelvaris
