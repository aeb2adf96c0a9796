/*
 * Table-driven gtest cases pin down how ConfidenceEngine scores an anomaly from its kind, the
 * other kinds in its batch, its baseline deviation and memory pressure, and which thermal and
 * memory sentences it attaches. They also cover how AnomalyGrouper writes notes, collapses one
 * process's anomalies into the strongest, and absorbs linked processes into the stronger one.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Detection/AnomalyGrouper.h"
#include "Detection/ConfidenceEngine.h"

namespace quelvaris {
namespace {

using Kind = Anomaly::Kind;

// Every fixture carries disk_bytes_per_sec as its driving metric whatever its kind, so every note
// names it. The pid is the name's first character, so repeated "p" is one process while "A" and
// "B" are two.
Anomaly make(Kind kind, std::optional<double> deviation = std::nullopt, const char* name = "proc", double score = 1.0) {
  Anomaly anomaly;
  anomaly.kind = kind;
  anomaly.identity.executableName = name;
  anomaly.identity.pid = name[0];
  anomaly.baselineDeviation = deviation;
  anomaly.drivingMetric = "disk_bytes_per_sec";
  anomaly.confidence = Confidence::fromScore(score);
  return anomaly;
}

// Only pressure and thermal state are set; the braces zero every other field.
SystemSignals signals(std::int64_t pressure, SystemSignals::ThermalState thermal) {
  SystemSignals s{};
  s.memoryPressureLevel = pressure;
  s.thermalState = thermal;
  return s;
}

TEST(ConfidenceEngineTest, ScoresFromKindAgreementDeviationAndPressure) {
  struct Case {
    const char* name;
    std::vector<Anomaly> batch;
    std::optional<SystemSignals> signals;
    double score;
    Confidence::Level level;
  };
  // Marked as needing corroboration, this anomaly scores 0.5 alone where an unmarked sustained CPU
  // anomaly scores 0.8.
  auto chronic = make(Kind::sustainedCPU);
  chronic.requiresCorroboration = true;
  const auto calm = signals(1, SystemSignals::ThermalState::nominal);
  const auto pressed = signals(2, SystemSignals::ThermalState::nominal);
  // A lone disk anomaly scales with deviation: 8 MADs gives 0.5, 16 gives 0.675 (still medium) and
  // 30 gives 0.85. One agreeing kind lifts it to 0.8 and two to 0.9, but a novel process lends
  // none and two memory kinds do not agree. Pressure level 2 halves a leak from 0.8 to 0.4; level
  // 1 leaves it.
  const Case cases[] = {
      {"disk at 8 MADs alone", {make(Kind::diskThrash, 8)}, std::nullopt, 0.5, Confidence::Level::medium},
      {"disk at 16 MADs alone", {make(Kind::diskThrash, 16)}, std::nullopt, 0.675, Confidence::Level::medium},
      {"disk at 30 MADs alone", {make(Kind::diskThrash, 30)}, std::nullopt, 0.85, Confidence::Level::high},
      {"disk with a leak", {make(Kind::diskThrash), make(Kind::rssLeak)}, std::nullopt, 0.8, Confidence::Level::high},
      {"disk with a leak and the GPU", {make(Kind::diskThrash), make(Kind::rssLeak), make(Kind::gpuSaturation)},
       std::nullopt, 0.9, Confidence::Level::high},
      {"chronic CPU alone", {chronic}, std::nullopt, 0.5, Confidence::Level::medium},
      {"plain sustained CPU alone", {make(Kind::sustainedCPU)}, std::nullopt, 0.8, Confidence::Level::high},
      {"leak under pressure", {make(Kind::rssLeak)}, pressed, 0.4, Confidence::Level::low},
      {"leak without pressure", {make(Kind::rssLeak)}, calm, 0.8, Confidence::Level::high},
      {"disk with a novel process", {make(Kind::diskThrash), make(Kind::novelProcess)}, std::nullopt, 0.5,
       Confidence::Level::medium},
      {"two memory kinds do not agree", {make(Kind::rssLeak), make(Kind::memoryLeakFootprint)}, std::nullopt, 0.8,
       Confidence::Level::high},
  };
  // Only the first anomaly is checked; the rest of each batch is the context annotate weighs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto annotated = ConfidenceEngine::annotate(c.batch, c.signals);
    ASSERT_EQ(annotated.size(), c.batch.size());
    EXPECT_NEAR(annotated[0].confidence.score, c.score, 1e-12);
    EXPECT_EQ(annotated[0].confidence.level, c.level);
  }
  // The novel process itself gets no agreement from the disk anomaly.
  EXPECT_EQ(ConfidenceEngine::annotate({make(Kind::diskThrash), make(Kind::novelProcess)}, std::nullopt)[1]
                .confidence.score,
            0.8);
  // Calling score directly with -3 as its second argument gives 0.5, like the 8-MAD case.
  EXPECT_EQ(ConfidenceEngine::score(make(Kind::diskThrash), -3, std::nullopt).score, 0.5);
}

// The memory sentence goes only to rssCeiling and rssLeak, at pressure 4 or 2, never at 1. The
// thermal sentence names serious or critical but not fair, and comes first when both apply.
TEST(ConfidenceEngineTest, SystemContextSentences) {
  const std::string thermal = "The whole machine was under critical thermal pressure at detection time.";
  const std::string memory =
      "System-wide memory pressure was elevated \xE2\x80\x94 this process may be a victim of it rather than the cause.";
  const auto hot = signals(4, SystemSignals::ThermalState::critical);
  EXPECT_EQ(ConfidenceEngine::systemContext(make(Kind::rssCeiling), hot), thermal + " " + memory);
  EXPECT_EQ(ConfidenceEngine::systemContext(make(Kind::gpuSaturation), hot), thermal);
  EXPECT_EQ(ConfidenceEngine::systemContext(make(Kind::rssLeak), signals(2, SystemSignals::ThermalState::fair)),
            memory);
  EXPECT_EQ(ConfidenceEngine::systemContext(make(Kind::rssCeiling), signals(1, SystemSignals::ThermalState::fair)),
            std::nullopt);
  EXPECT_EQ(ConfidenceEngine::systemContext(make(Kind::diskThrash), signals(0, SystemSignals::ThermalState::serious)),
            "The whole machine was under serious thermal pressure at detection time.");
  EXPECT_EQ(ConfidenceEngine::systemContext(make(Kind::rssCeiling), std::nullopt), std::nullopt);

  // annotate recomputes the context rather than keeping the old text, so calm signals turn it into
  // nullopt.
  auto stale = make(Kind::diskThrash);
  stale.systemContext = "old";
  EXPECT_EQ(ConfidenceEngine::annotate({stale}, signals(1, SystemSignals::ThermalState::nominal))[0].systemContext,
            std::nullopt);
}

// Deviations round to the nearest whole number, halves away from zero: 2.5 gives 3 and -2.5 gives
// -3. Infinities, NaN and huge values such as 1e300 give the flat-baseline phrase.
TEST(AnomalyGrouperTest, Notes) {
  const std::pair<std::optional<double>, std::string> cases[] = {
      {12.4, "disk.thrash (disk_bytes_per_sec 12 MADs above baseline)"},
      {2.5, "disk.thrash (disk_bytes_per_sec 3 MADs above baseline)"},
      {-2.5, "disk.thrash (disk_bytes_per_sec -3 MADs above baseline)"},
      {12.4999, "disk.thrash (disk_bytes_per_sec 12 MADs above baseline)"},
      {INFINITY, "disk.thrash (disk_bytes_per_sec far above a flat baseline)"},
      {-INFINITY, "disk.thrash (disk_bytes_per_sec far above a flat baseline)"},
      {std::nan(""), "disk.thrash (disk_bytes_per_sec far above a flat baseline)"},
      {1e300, "disk.thrash (disk_bytes_per_sec far above a flat baseline)"},
      {std::nullopt, "disk.thrash"},
  };
  for (const auto& [deviation, text] : cases) {
    EXPECT_EQ(AnomalyGrouper::note(make(Kind::diskThrash, deviation)), text);
  }
  // An empty metric drops the parenthesis even with a deviation set.
  auto noMetric = make(Kind::rssLeak, 3);
  noMetric.drivingMetric.clear();
  EXPECT_EQ(AnomalyGrouper::note(noMetric), "rss_leak");
}

// The highest score wins, and ties go to the earlier anomaly, so the 0.9 disk anomaly beats the
// later 0.9 leak. Each other kind's name goes to alsoObserved in input order, duplicates kept.
TEST(AnomalyGrouperTest, CollapseKeepsTheStrongestAndNotesTheOtherKinds) {
  EXPECT_FALSE(AnomalyGrouper::collapseSameProcess({}));
  const auto collapsed = AnomalyGrouper::collapseSameProcess(
      {make(Kind::rssLeak, std::nullopt, "p", 0.8), make(Kind::diskThrash, 9, "p", 0.9),
       make(Kind::rssLeak, std::nullopt, "p", 0.9)});
  ASSERT_TRUE(collapsed);
  EXPECT_EQ(collapsed->kind, Kind::diskThrash);
  EXPECT_EQ(collapsed->alsoObserved, (std::vector<std::string>{"rss_leak", "rss_leak"}));

  // A same-kind anomaly adds no entry: the result equals the first, its earlier alsoObserved
  // included.
  auto first = make(Kind::diskThrash, 9, "p", 0.9);
  first.alsoObserved = {"earlier"};
  const auto same = AnomalyGrouper::collapseSameProcess({first, make(Kind::diskThrash, 20, "p", 0.9)});
  EXPECT_EQ(*same, first);
}

// The predicate is asked with the stronger anomaly first, once here. The weaker moves to absorbed
// and is noted as its name, a colon and its note.
TEST(AnomalyGrouperTest, GroupsCausallyLinkedProcessesIntoTheStronger) {
  const auto weakA = make(Kind::diskThrash, 9, "A", 0.5);
  const auto strongB = make(Kind::sustainedCPU, std::nullopt, "B", 0.9);
  std::vector<std::pair<std::string, std::string>> calls;
  const auto grouping = AnomalyGrouper::groupCausallyLinked({weakA, strongB}, [&](const auto& kept, const auto& other) {
    calls.emplace_back(kept.executableName, other.executableName);
    return kept.executableName == "B" && other.executableName == "A";
  });
  ASSERT_EQ(grouping.kept.size(), 1u);
  EXPECT_EQ(grouping.kept[0].identity.executableName, "B");
  EXPECT_EQ(grouping.kept[0].alsoObserved,
            std::vector<std::string>{"A: disk.thrash (disk_bytes_per_sec 9 MADs above baseline)"});
  EXPECT_EQ(grouping.absorbed, std::vector<Anomaly>{weakA});
  EXPECT_EQ(calls, (std::vector<std::pair<std::string, std::string>>{{"B", "A"}}));

  // Always linked: only the strongest stays; ties keep their input order.
  const auto all = AnomalyGrouper::groupCausallyLinked(
      {make(Kind::rssLeak, std::nullopt, "C", 0.7), make(Kind::rssLeak, std::nullopt, "D", 0.7),
       make(Kind::gpuSaturation, std::nullopt, "E", std::nan(""))},
      [](const auto&, const auto&) { return true; });
  // E's NaN score loses: E is absorbed after D, and C stays as the earlier of the 0.7 tie.
  ASSERT_EQ(all.kept.size(), 1u);
  EXPECT_EQ(all.kept[0].identity.executableName, "C");
  ASSERT_EQ(all.absorbed.size(), 2u);
  EXPECT_EQ(all.absorbed[0].identity.executableName, "D");
  // Never linked: everything stays.
  EXPECT_EQ(AnomalyGrouper::groupCausallyLinked({weakA, strongB}, [](const auto&, const auto&) { return false; })
                .kept.size(),
            2u);
}

}  // namespace
}  // namespace quelvaris
