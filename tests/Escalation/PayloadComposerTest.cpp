/*
 * Checks how PayloadComposer turns an Anomaly into text and a TriagePayload. summary builds one
 * paragraph from the kind, the executable name, the owner, the install source and a baseline
 * sentence from the caller, then appends judgmentFacts. judgmentFacts states the driving metric
 * with its deviation, the confidence, other observations and any system context. compose fills
 * each payload field from the anomaly and the caller's strings, and curves places the magnitude
 * curve under a key chosen by the anomaly kind.
 */
#include "Escalation/PayloadComposer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Foundation/Json.h"
#include "Support/CommaLocale.h"

namespace quelvaris {
namespace {

using testing::CommaLocale;

// Base anomaly shared by every test, so each case changes only the fields it checks; it leaves the
// bundle ID and app version unset, which lets compose's fallbacks show.
Anomaly sustainedCPUOfHomebrewTool() {
  Anomaly anomaly;
  anomaly.kind = Anomaly::Kind::sustainedCPU;
  anomaly.identity.pid = 4242;
  anomaly.identity.executableName = "node";
  anomaly.identity.installSource = InstallSource::homebrew;
  anomaly.magnitudeCurve = {120.5, 130.25, 180};
  anomaly.drivingMetric = "cpu_percent";
  anomaly.baselineDeviation = 4.26;
  anomaly.confidence = Confidence{0.55, Confidence::Level::medium};
  return anomaly;
}

TEST(PayloadComposerTest, SummaryReadsAsOneParagraph) {
  EXPECT_EQ(PayloadComposer::summary(sustainedCPUOfHomebrewTool(), "It usually uses about 3% of one core."),
            "sustained_cpu anomaly in node. Runs as the user's account; installed via Homebrew. It usually uses about "
            "3% of one core. Driving metric: cpu_percent, 4.3 MADs above its baseline. Confidence: medium (0.55).");

  Anomaly system = sustainedCPUOfHomebrewTool();
  system.kind = Anomaly::Kind::diskThrash;
  system.identity.executableName = "mds_stores";
  system.identity.ownerIsRoot = true;
  system.identity.installSource = InstallSource::appleSystem;
  system.drivingMetric = "";
  system.confidence = Confidence{1, Confidence::Level::high};
  // An empty baseline sentence still leaves its joining space, so two spaces come before the
  // confidence. An empty metric drops the driving-metric sentence, and a score of 1 prints as
  // 1.00.
  EXPECT_EQ(PayloadComposer::summary(system, ""),
            "disk.thrash anomaly in mds_stores. Runs as root; part of macOS.  Confidence: high (1.00).");
}

TEST(PayloadComposerTest, JudgmentFactsFollowTheDetectorsFindings) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::string metric;
    std::optional<double> deviation;
    Confidence confidence;
    std::vector<std::string> alsoObserved;
    std::optional<std::string> context;
    std::string expected;
  };
  const Confidence medium{0.55, Confidence::Level::medium};
  // The deviation prints with one decimal, so 4.26 gives 4.3 and -2.04 gives -2.0. Infinities and
  // NaN all become the flat-baseline phrase, and a missing deviation leaves just the metric name.
  // The score prints with two decimals, observations join with semicolons and end in a full stop,
  // and the context is appended after a space exactly as given.
  const std::vector<Case> cases = {
      {"no deviation", "rss_mb", std::nullopt, medium, {}, std::nullopt,
       " Driving metric: rss_mb. Confidence: medium (0.55)."},
      {"infinite deviation", "rss_mb", inf, medium, {}, std::nullopt,
       " Driving metric: rss_mb, far above a flat baseline. Confidence: medium (0.55)."},
      {"negative infinity", "rss_mb", -inf, medium, {}, std::nullopt,
       " Driving metric: rss_mb, far above a flat baseline. Confidence: medium (0.55)."},
      {"not a number", "rss_mb", nan, medium, {}, std::nullopt,
       " Driving metric: rss_mb, far above a flat baseline. Confidence: medium (0.55)."},
      {"negative deviation keeps the word above", "cpu_percent", -2.04, medium, {}, std::nullopt,
       " Driving metric: cpu_percent, -2.0 MADs above its baseline. Confidence: medium (0.55)."},
      {"large deviation in plain digits", "cpu_percent", 123456.78, medium, {}, std::nullopt,
       " Driving metric: cpu_percent, 123456.8 MADs above its baseline. Confidence: medium (0.55)."},
      {"empty metric drops the deviation", "", 4.0, medium, {}, std::nullopt, " Confidence: medium (0.55)."},
      {"low score rounds to two places", "", std::nullopt, Confidence{0.125, Confidence::Level::low}, {}, std::nullopt,
       " Confidence: low (0.12)."},
      {"also observed", "", std::nullopt, medium, {"a", "b"}, std::nullopt,
       " Confidence: medium (0.55). Also observed: a; b."},
      {"system context without a full stop", "gpu_percent", 3.0, Confidence{0.9, Confidence::Level::high}, {"x"},
       "Machine under memory pressure",
       " Driving metric: gpu_percent, 3.0 MADs above its baseline. Confidence: high (0.90). Also observed: x. "
       "Machine under memory pressure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Anomaly anomaly = sustainedCPUOfHomebrewTool();
    anomaly.drivingMetric = c.metric;
    anomaly.baselineDeviation = c.deviation;
    anomaly.confidence = c.confidence;
    anomaly.alsoObserved = c.alsoObserved;
    anomaly.systemContext = c.context;
    EXPECT_EQ(PayloadComposer::judgmentFacts(anomaly), c.expected);
  }
}

TEST(PayloadComposerTest, NumbersIgnoreTheLocale) {
  CommaLocale locale;
  // The comma locale may not be installable, so the test skips instead of failing; when it is
  // active, a dot must still be the decimal mark.
  if (!locale.active()) GTEST_SKIP() << locale.whyUnavailable();
  EXPECT_EQ(PayloadComposer::judgmentFacts(sustainedCPUOfHomebrewTool()),
            " Driving metric: cpu_percent, 4.3 MADs above its baseline. Confidence: medium (0.55).");
}

TEST(PayloadComposerTest, ComposeFillsEveryFieldFromTheAnomaly) {
  Anomaly anomaly = sustainedCPUOfHomebrewTool();
  // With no bundle ID or app version, the payload falls back to the executable name and the word
  // unknown; a null hardware class stays null.
  TriagePayload payload = PayloadComposer().compose(anomaly, "Usually idle.", "14.5", std::nullopt);
  EXPECT_EQ(payload.schemaVersion, "0.1.0");
  EXPECT_EQ(payload.bundleID, "node");
  EXPECT_EQ(payload.appVersion, "unknown");
  EXPECT_EQ(payload.osVersion, "14.5");
  EXPECT_EQ(payload.hardwareClass, std::nullopt);
  EXPECT_EQ(payload.anomalyType, "sustained_cpu");
  EXPECT_EQ(payload.installSource, "homebrew");
  EXPECT_EQ(payload.summary, PayloadComposer::summary(anomaly, "Usually idle."));
  EXPECT_EQ(payload.metricCurves, (MetricCurves{.cpuPercent = anomaly.magnitudeCurve}));

  anomaly.identity.bundleID = "com.example.editor";
  anomaly.identity.appVersion = "2.1";
  anomaly.identity.installSource = InstallSource::other;
  // Identity fields that are set pass through, and an empty hardware class stays an empty string
  // rather than null.
  payload = PayloadComposer().compose(anomaly, "", "", std::string(""));
  EXPECT_EQ(payload.bundleID, "com.example.editor");
  EXPECT_EQ(payload.appVersion, "2.1");
  EXPECT_EQ(payload.installSource, "other");
  EXPECT_EQ(payload.hardwareClass, "");
}

TEST(PayloadComposerTest, EachKindPlacesItsCurveInOneSlot) {
  // Kinds without a slot of their own all go under the driving metric curve key.
  const std::pair<Anomaly::Kind, const char*> cases[] = {
      {Anomaly::Kind::sustainedCPU, "cpu_percent"},
      {Anomaly::Kind::cpuTimeRatio, "cpu_percent"},
      {Anomaly::Kind::rssLeak, "rss_mb"},
      {Anomaly::Kind::rssCeiling, "rss_mb"},
      {Anomaly::Kind::memoryLeakFootprint, "rss_mb"},
      {Anomaly::Kind::gpuSaturation, "gpu_percent"},
      {Anomaly::Kind::energyWakeups, "wakeups_per_second"},
      {Anomaly::Kind::diskThrash, "disk_bytes_per_second"},
      {Anomaly::Kind::novelProcess, "driving_metric_curve"},
      {Anomaly::Kind::appHung, "driving_metric_curve"},
      {Anomaly::Kind::networkThroughput, "driving_metric_curve"},
  };
  for (const auto& [kind, key] : cases) {
    SCOPED_TRACE(key);
    Anomaly anomaly = sustainedCPUOfHomebrewTool();
    anomaly.kind = kind;
    EXPECT_EQ(json::dump(PayloadComposer::curves(anomaly).toJson()),
              std::string("{\"") + key + "\":[120.5,130.25,180.0]}");
    anomaly.magnitudeCurve.clear();
    // An emptied curve still writes its key, with an empty array.
    EXPECT_EQ(json::dump(PayloadComposer::curves(anomaly).toJson()), std::string("{\"") + key + "\":[]}");
  }
}

}  // namespace
}  // namespace quelvaris
