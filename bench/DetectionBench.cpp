// Cost of one detection tick for 1000 processes with full 60-sample histories (baseline recording, every rule,
// rescoring and grouping), beside the sampling pass that feeds it, and the baseline store's file for 2000 keys.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>

#include "Collector/Collector.h"
#include "Detection/AnomalyGrouper.h"
#include "Detection/BaselineStore.h"
#include "Detection/ConfidenceEngine.h"
#include "Detection/DetectionRules.h"
#include "Foundation/FileIO.h"

namespace quelvaris {
namespace {

constexpr int kProcesses = 1000;
constexpr int kHistory = 60;

std::vector<DetectionRules::History> syntheticHistories() {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> load(0, 1);
  std::vector<DetectionRules::History> histories;
  for (int p = 0; p < kProcesses; ++p) {
    DetectionRules::History history;
    ProcessSample sample;
    sample.identity = ProcessIdentity{p + 100, 1000u + static_cast<std::uint64_t>(p), "proc" + std::to_string(p % 300),
                                      std::nullopt, std::nullopt, InstallSource::other, false};
    sample.residentBytes = 64 << 20;
    sample.physFootprintBytes = 48 << 20;
    sample.interruptWakeups = sample.diskBytesRead = sample.netBytesIn = sample.gpuTimeMachAbs = 1;
    for (int i = 0; i < kHistory; ++i) {
      sample.timestamp = Date{700000000.0 + 30.0 * i};
      sample.cpuTimeSeconds += 30 * load(random) * (p % 10 == 0 ? 1.0 : 0.05);
      sample.residentBytes += static_cast<std::uint64_t>(load(random) * (1 << 20));
      sample.interruptWakeups += static_cast<std::uint64_t>(load(random) * 3000);
      sample.diskBytesRead += static_cast<std::uint64_t>(load(random) * (8 << 20));
      sample.netBytesIn += static_cast<std::uint64_t>(load(random) * (1 << 20));
      sample.gpuTimeMachAbs += static_cast<std::uint64_t>(load(random) * 1e9);
      history.push_back(sample);
    }
    histories.push_back(std::move(history));
  }
  return histories;
}

BaselineStore::Observations observationsOf(const DetectionRules::History& history) {
  const auto& last = history.back();
  const auto& previous = history[history.size() - 2];
  const double dt = last.timestamp.timeIntervalSince(previous.timestamp);
  return {{BaselineMetric::cpuPercent, *DetectionRules::instantaneousCPUPercent(history, 1)},
          {BaselineMetric::memoryMB, static_cast<double>(last.residentBytes) / 1048576.0},
          {BaselineMetric::wakeupsPerSecond, static_cast<double>(last.interruptWakeups - previous.interruptWakeups) / dt},
          {BaselineMetric::diskBytesPerSecond, static_cast<double>(last.diskBytesRead - previous.diskBytesRead) / dt},
          {BaselineMetric::gpuPercent, *DetectionRules::instantaneousGPUPercent(history)},
          {BaselineMetric::networkBytesPerSecond, static_cast<double>(last.netBytesIn - previous.netBytesIn) / dt}};
}

std::optional<SelectedBaseline> selected(const BaselineStore::TickJudgment& judgment, BaselineMetric metric) {
  const auto it = judgment.baselines.find(metric);
  if (it == judgment.baselines.end()) return std::nullopt;
  return it->second;
}

void BM_DetectionTick1000Processes(benchmark::State& state) {
  const auto histories = syntheticHistories();
  const DetectionThresholds thresholds;
  BaselineStore store("/nonexistent/baselines.json");
  const auto calendar = Calendar::utc();
  // Warm the baselines so every rule compares against a full window.
  for (int round = 0; round < kHistory; ++round) {
    for (const auto& history : histories) {
      store.recordTick(BaselineStore::key(history.back().identity), history.back().timestamp, observationsOf(history),
                       true, 5, calendar);
    }
  }
  std::size_t raised = 0;
  for (auto _ : state) {
    std::vector<Anomaly> anomalies;
    for (const auto& history : histories) {
      const auto& last = history.back();
      const auto key = BaselineStore::key(last.identity);
      const auto judgment = store.recordTick(key, last.timestamp, observationsOf(history), true, 5, calendar);
      const auto cpu = selected(judgment, BaselineMetric::cpuPercent);
      const std::optional<RobustStats> cpuStats = cpu ? std::optional(cpu->stats) : std::nullopt;
      for (auto anomaly : {
               DetectionRules::cpuTimeRatioAnomaly(last, thresholds),
               DetectionRules::sustainedCPUAnomaly(history, std::nullopt, cpuStats, thresholds),
               DetectionRules::chronicCPUAnomaly(cpuStats, last, history, thresholds),
               DetectionRules::rssLeakAnomaly(history, thresholds),
               DetectionRules::footprintLeakAnomaly(history, selected(judgment, BaselineMetric::memoryMB), thresholds),
               DetectionRules::rssCeilingAnomaly(last, thresholds),
               DetectionRules::wakeupsAnomaly(history, selected(judgment, BaselineMetric::wakeupsPerSecond), thresholds),
               DetectionRules::diskThrashAnomaly(history, selected(judgment, BaselineMetric::diskBytesPerSecond), thresholds),
               DetectionRules::gpuSaturationAnomaly(history, selected(judgment, BaselineMetric::gpuPercent), thresholds, 1e-9),
               DetectionRules::networkThroughputAnomaly(history, selected(judgment, BaselineMetric::networkBytesPerSecond),
                                                        thresholds),
           }) {
        if (anomaly) anomalies.push_back(std::move(*anomaly));
      }
    }
    const auto annotated = ConfidenceEngine::annotate(anomalies, std::nullopt);
    const auto grouping = AnomalyGrouper::groupCausallyLinked(
        annotated, [](const ProcessIdentity& a, const ProcessIdentity& b) { return a.executableName == b.executableName; });
    raised = grouping.kept.size() + grouping.absorbed.size();
    benchmark::DoNotOptimize(grouping);
  }
  state.counters["anomalies"] = static_cast<double>(raised);
  state.counters["per_process_us"] = benchmark::Counter(kProcesses, benchmark::Counter::kIsIterationInvariantRate |
                                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_DetectionTick1000Processes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The sampling pass over this machine's processes, per process, for the ratio with the detection tick.
void BM_SamplingPassPerProcess(benchmark::State& state) {
  Collector::Sources sources;
  sources.network = [] { return std::unordered_map<std::int32_t, NetworkStatsSampler::Totals>{}; };
  Collector collector(Collector::Configuration{}, sources);
  collector.sampleTick();
  std::size_t processes = 0;
  for (auto _ : state) processes = collector.sampleTick().samples.size();
  state.counters["processes"] = static_cast<double>(processes);
  state.counters["per_process_us"] = benchmark::Counter(static_cast<double>(processes),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_SamplingPassPerProcess)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_StoreSaveAndLoad2000Keys(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / ("quelvaris-bench-" + std::to_string(getpid()) + ".json");
  {
    BaselineStore store(path);
    const auto calendar = Calendar::utc();
    for (int key = 0; key < 2000; ++key) {
      for (int tick = 0; tick < kHistory; ++tick) {
        BaselineStore::Observations observations;
        for (auto metric : baseline_metric::allCases) observations[metric] = key + tick * 0.5;
        store.recordTick("process-" + std::to_string(key), Date{700000000.0 + tick * 3600.0}, observations, true, 5,
                         calendar);
      }
    }
    store.save();
  }
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  for (auto _ : state) {
    BaselineStore store(path);
    store.loadIfNeeded(Date{700000000.0 + kHistory * 3600.0});
    store.save();
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_StoreSaveAndLoad2000Keys)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace quelvaris
