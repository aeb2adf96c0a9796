// The whole detection chain on real processes of this machine: sample, record baselines, run the rules, rescore
// and group. Windows and floors are shrunk (thresholds are the caller's record), and the samples carry the test's
// own clock, advanced one step per tick: each tick waits for what the children have done (used processor time,
// touched more memory), so a slow or busy machine only makes the test take longer.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <map>
#include <thread>

#include "Collector/Collector.h"
#include "Detection/AnomalyGrouper.h"
#include "Detection/BaselineStore.h"
#include "Detection/ConfidenceEngine.h"
#include "Detection/DetectionRules.h"
#include "Foundation/Clock.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

// Sample time between two ticks.
constexpr double kTickSeconds = 0.1;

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

// The processor time `pid` has used so far; -1 when it cannot be read.
double cpuSeconds(pid_t pid) {
  clockid_t clock;
  timespec used{};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &used) != 0) return -1;
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// Waits until `pid` has used at least `seconds` of processor time; false when that takes a minute (a hang).
bool waitForCPU(pid_t pid, double seconds) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (cpuSeconds(pid) < seconds) {
    if (std::chrono::steady_clock::now() > guard) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs the chain over the given children, one sampling pass per tick, `kTickSeconds` of sample time apart; each
// tick returns the anomalies it kept after grouping.
class Chain {
 public:
  explicit Chain(const std::filesystem::path& storePath)
      : clock_(SystemClock::shared().now()), collector_(Collector::Configuration{kTickSeconds}, sources(clock_)),
        store_(storePath) {
    store_.loadIfNeeded(clock_.now());
  }

  std::vector<Anomaly> tick(const std::vector<pid_t>& watched, const DetectionThresholds& thresholds) {
    clock_.advance(kTickSeconds);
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
  static Collector::Sources sources(const Clock& clock) {
    Collector::Sources sources;
    sources.clock = &clock;
    sources.network = [] { return std::unordered_map<std::int32_t, NetworkStatsSampler::Totals>{}; };
    return sources;
  }

  ManualClock clock_;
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
  // Before each pass the burner has used a whole tick of processor time since the last one and the grower has
  // touched one more step, so both rules fire within a few ticks; the bound only ends a run whose rules never fire.
  for (int tick = 0; tick < 200 && !(sawCPU && sawLeak); ++tick) {
    if (!sawCPU) {
      ASSERT_TRUE(waitForCPU(burner.pid(), cpuSeconds(burner.pid()) + kTickSeconds));
    }
    if (!sawLeak) {
      ASSERT_TRUE(grower.grow());
    }
    const auto anomalies = chain.tick(watched, thresholds);
    sawCPU = sawCPU || raisedFor(anomalies, burner.pid(), Anomaly::Kind::sustainedCPU);
    sawLeak = sawLeak || raisedFor(anomalies, grower.pid(), Anomaly::Kind::rssLeak);
    sawIdle = sawIdle || std::any_of(anomalies.begin(), anomalies.end(),
                                     [&](const Anomaly& a) { return a.identity.pid == idle.pid(); });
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
