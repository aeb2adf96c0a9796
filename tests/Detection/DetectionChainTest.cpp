// The whole detection chain on real processes of this machine: sample, record baselines, run the rules, rescore
// and group. Windows and floors are shrunk (thresholds are the caller's record) so real children trip them within
// a second or two.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "Collector/Collector.h"
#include "Detection/AnomalyGrouper.h"
#include "Detection/BaselineStore.h"
#include "Detection/ConfidenceEngine.h"
#include "Detection/DetectionRules.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

using Clock = std::chrono::steady_clock;

DetectionThresholds shortThresholds() {
  DetectionThresholds t;
  t.sustainedCPUWindow = 0.4;
  t.sustainedCPUPercent = 30;
  t.maximumSampleGap = 5;
  t.rssGrowthWindow = 0.3;
  t.rssFloorBytes = 16 << 20;
  t.rssGrowthMultiple = 2.0;
  return t;
}

// Runs the chain for the given children until `done` says so or ten seconds pass; returns the anomalies of the last
// tick that raised any, keyed by pid.
class Chain {
 public:
  explicit Chain(const std::filesystem::path& storePath)
      : collector_(Collector::Configuration{0.05}, sources()), store_(storePath) {
    store_.loadIfNeeded(SystemClock::shared().now());
  }

  std::vector<Anomaly> tick(const std::vector<pid_t>& watched, const DetectionThresholds& thresholds) {
    const auto samples = collector_.sampleTick().samples;
    std::vector<Anomaly> raised;
    for (const auto& sample : samples) {
      if (std::find(watched.begin(), watched.end(), sample.identity.pid) == watched.end()) continue;
      auto& history = histories_[sample.identity.pid];
      history.push_back(sample);
      BaselineStore::Observations observations{
          {BaselineMetric::memoryMB, static_cast<double>(sample.residentBytes) / 1048576.0}};
      if (auto cpu = DetectionRules::instantaneousCPUPercent(history, 1)) observations[BaselineMetric::cpuPercent] = *cpu;
      const auto key = BaselineStore::key(sample.identity) + "#" + std::to_string(sample.identity.pid);
      const auto judgment = store_.recordTick(key, sample.timestamp, observations, true, 5, Calendar::utc());
      std::optional<RobustStats> cpuBaseline;
      if (auto it = judgment.baselines.find(BaselineMetric::cpuPercent); it != judgment.baselines.end())
        cpuBaseline = it->second.stats;
      for (auto anomaly : {DetectionRules::sustainedCPUAnomaly(history, std::nullopt, cpuBaseline, thresholds),
                           DetectionRules::rssLeakAnomaly(history, thresholds),
                           DetectionRules::rssCeilingAnomaly(sample, thresholds)}) {
        if (anomaly) raised.push_back(*anomaly);
      }
    }
    auto annotated = ConfidenceEngine::annotate(raised, std::nullopt);
    return AnomalyGrouper::groupCausallyLinked(annotated, [](const auto&, const auto&) { return false; }).kept;
  }

  BaselineStore& store() { return store_; }

 private:
  static Collector::Sources sources() {
    Collector::Sources sources;
    sources.network = [] { return std::unordered_map<std::int32_t, NetworkStatsSampler::Totals>{}; };
    return sources;
  }

  Collector collector_;
  BaselineStore store_;
  std::map<pid_t, DetectionRules::History> histories_;
};

bool raisedFor(const std::vector<Anomaly>& anomalies, pid_t pid, Anomaly::Kind kind) {
  return std::any_of(anomalies.begin(), anomalies.end(),
                     [&](const Anomaly& a) { return a.identity.pid == pid && a.kind == kind; });
}

TEST(DetectionChainTest, BusyAndGrowingChildrenRaiseAnomaliesAndAnIdleOneDoesNot) {
  testing::TempDir dir;
  const auto thresholds = shortThresholds();
  auto idle = testing::ChildProcess::sleeper();
  auto burner = testing::ChildProcess::cpuBurner(0.05);
  auto grower = testing::ChildProcess::memoryGrower(8 << 20);
  ASSERT_TRUE(grower.grow());
  ASSERT_TRUE(grower.grow());
  const std::vector<pid_t> watched{idle.pid(), burner.pid(), grower.pid()};

  Chain chain(dir / "baselines.json");
  bool sawCPU = false;
  bool sawLeak = false;
  bool sawIdle = false;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!(sawCPU && sawLeak) && Clock::now() < deadline) {
    const auto anomalies = chain.tick(watched, thresholds);
    sawCPU = sawCPU || raisedFor(anomalies, burner.pid(), Anomaly::Kind::sustainedCPU);
    sawLeak = sawLeak || raisedFor(anomalies, grower.pid(), Anomaly::Kind::rssLeak);
    sawIdle = sawIdle || std::any_of(anomalies.begin(), anomalies.end(),
                                     [&](const Anomaly& a) { return a.identity.pid == idle.pid(); });
    if (!sawLeak) grower.grow();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(sawCPU) << "the busy child raised no sustained_cpu";
  EXPECT_TRUE(sawLeak) << "the growing child raised no rss_leak";
  EXPECT_FALSE(sawIdle) << "the idle child raised an anomaly";

  // The baselines survive a save and a reload by a new store object.
  chain.store().save();
  const auto idleKey = std::string("sleep#") + std::to_string(idle.pid());
  BaselineStore reloaded(dir / "baselines.json");
  reloaded.loadIfNeeded(SystemClock::shared().now());
  const auto before = chain.store().robustStats(idleKey, BaselineMetric::memoryMB);
  ASSERT_TRUE(before);
  EXPECT_EQ(reloaded.robustStats(idleKey, BaselineMetric::memoryMB), before);
}

}  // namespace
}  // namespace quelvaris
