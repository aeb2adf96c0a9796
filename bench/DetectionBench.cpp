// Cost of one detection tick per process (baseline recording with a key per process, every rule, rescoring and
// grouping) for 1000 and 4000 processes whose observations vary by up to 20% either way around each process's own
// level on every tick, as on a real host, beside the sampling pass over this machine that feeds it. The ratio of
// the two "per_process_us" counters is the tick's cost relative to sampling.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>

#include "Collector/Collector.h"
#include "Detection/AnomalyGrouper.h"
#include "Detection/BaselineStore.h"
#include "Detection/ConfidenceEngine.h"
#include "Detection/DetectionRules.h"

namespace quelvaris {
namespace {

// Both the number of samples in each synthetic history (30 s apart) and the number of untimed
// warm-up rounds in BM_DetectionTick, so every baseline key receives this many ticks before timing
// starts.
constexpr int kHistory = 60;

// One synthetic process: a fixed history that every rule reads on every timed tick, the baseline
// key taken from its last sample's identity, and the level from which each tick's observations are
// drawn.
struct Process {
  DetectionRules::History history;
  std::string key;
  // Each metric's usual level; every tick observes it scaled by a factor in [0.8, 1.2].
  BaselineStore::Observations level;
};

// Needs at least two samples, since it reads the one before last, and derives per-second rates
// from the difference of the last two samples over their gap. Example: a wakeup counter 3000
// higher after 30 s gives 100 per second. Resident bytes are shown in MiB.
BaselineStore::Observations levelOf(const DetectionRules::History& history) {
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

// A fixed seed of 11, so each run builds the same processes.
std::vector<Process> syntheticProcesses(int count) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> load(0, 1);
  std::vector<Process> processes;
  processes.reserve(static_cast<std::size_t>(count));
  for (int p = 0; p < count; ++p) {
    Process process;
    ProcessSample sample;
    sample.identity = ProcessIdentity{p + 100, 1000u + static_cast<std::uint64_t>(p), "proc" + std::to_string(p),
                                      std::nullopt, std::nullopt, InstallSource::other, false};
    // Starts at 64 MiB and grows by under 1 MiB per sample, so it stays below 124 MiB after 60
    // samples.
    sample.residentBytes = 64 << 20;
    sample.physFootprintBytes = 48 << 20;
    // Cumulative counters start at 1 and only grow, so every difference taken in levelOf is
    // non-negative.
    sample.interruptWakeups = sample.diskBytesRead = sample.netBytesIn = sample.gpuTimeMachAbs = 1;
    for (int i = 0; i < kHistory; ++i) {
      sample.timestamp = Date{700000000.0 + 30.0 * i};
      // Every tenth process accrues CPU at the full rate, the rest at 5%. A draw of 0.5 adds 15 s
      // per 30 s sample for p = 0 (50%) but 0.75 s for p = 1 (2.5%).
      sample.cpuTimeSeconds += 30 * load(random) * (p % 10 == 0 ? 1.0 : 0.05);
      sample.residentBytes += static_cast<std::uint64_t>(load(random) * (1 << 20));
      sample.interruptWakeups += static_cast<std::uint64_t>(load(random) * 3000);
      sample.diskBytesRead += static_cast<std::uint64_t>(load(random) * (8 << 20));
      sample.netBytesIn += static_cast<std::uint64_t>(load(random) * (1 << 20));
      sample.gpuTimeMachAbs += static_cast<std::uint64_t>(load(random) * 1e9);
      // Pushes a copy of the running sample, so each entry keeps the counters as they stood at its
      // own time.
      process.history.push_back(sample);
    }
    process.key = BaselineStore::key(process.history.back().identity);
    process.level = levelOf(process.history);
    processes.push_back(std::move(process));
  }
  return processes;
}

// What one tick observes: the level, each metric moved independently by up to 20% either way.
class VaryingObservations {
 public:
  // Each metric draws its own factor from the single shared generator. The values depend on the
  // order of calls across processes, so they repeat between runs only while that order stays the
  // same.
  BaselineStore::Observations next(const Process& process) {
    BaselineStore::Observations observations;
    for (const auto& [metric, level] : process.level) observations.emplace_hint(observations.end(), metric, level * factor_(random_));
    return observations;
  }

 private:
  std::mt19937_64 random_{29};
  std::uniform_real_distribution<double> factor_{0.8, 1.2};
};

// The store's chosen baseline for one metric, or an empty optional when the judgment holds none
// for it.
std::optional<SelectedBaseline> selected(const BaselineStore::TickJudgment& judgment, BaselineMetric metric) {
  const auto it = judgment.baselines.find(metric);
  if (it == judgment.baselines.end()) return std::nullopt;
  return it->second;
}

void BM_DetectionTick(benchmark::State& state) {
  const auto processes = syntheticProcesses(static_cast<int>(state.range(0)));
  const DetectionThresholds thresholds;
  // Nothing here loads or saves the store, so the path is never read.
  BaselineStore store("/nonexistent/baselines.json");
  const auto calendar = Calendar::utc();
  VaryingObservations observations;
  Date now{700000000.0};
  // Warm the baselines so every rule compares against a full window.
  for (int round = 0; round < kHistory; ++round) {
    now = now.addingSeconds(30);
    for (const auto& process : processes) store.recordTick(process.key, now, observations.next(process), true, 5, calendar);
  }
  std::size_t raised = 0;
  for (auto _ : state) {
    // Advances the clock by 30 s on each iteration, so every recorded tick falls later than the
    // previous one. The histories stay fixed; only the observations given to the store vary.
    now = now.addingSeconds(30);
    std::vector<Anomaly> anomalies;
    for (const auto& process : processes) {
      const auto& history = process.history;
      const auto& last = history.back();
      const auto judgment = store.recordTick(process.key, now, observations.next(process), true, 5, calendar);
      const auto cpu = selected(judgment, BaselineMetric::cpuPercent);
      // The same CPU statistics feed both the sustained and the chronic CPU rules.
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
        // Each rule returns an optional; only the anomalies it raised are moved into the tick's
        // list.
        if (anomaly) anomalies.push_back(std::move(*anomaly));
      }
    }
    const auto annotated = ConfidenceEngine::annotate(anomalies, std::nullopt);
    const auto grouping = AnomalyGrouper::groupCausallyLinked(
        annotated, [](const ProcessIdentity& a, const ProcessIdentity& b) { return a.executableName == b.executableName; });
    // Counts the anomalies of the last iteration, whether kept or absorbed into a group.
    raised = grouping.kept.size() + grouping.absorbed.size();
    benchmark::DoNotOptimize(grouping);
  }
  state.counters["anomalies"] = static_cast<double>(raised);
  // An iteration-invariant rate, inverted, gives the time per iteration divided by the process
  // count. Example: a 40 ms tick over 1000 processes gives 40 us per process.
  state.counters["per_process_us"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_DetectionTick)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The sampling pass over this machine's processes, per process, for the ratio with the detection tick.
void BM_SamplingPassPerProcess(benchmark::State& state) {
  Collector::Sources sources;
  // An empty network source, so the pass measures only the other samplers.
  sources.network = [] { return std::unordered_map<std::int32_t, NetworkStatsSampler::Totals>{}; };
  Collector collector(Collector::Configuration{}, sources);
  // An untimed first pass, so every timed pass follows an earlier one.
  collector.sampleTick();
  std::size_t processes = 0;
  // The process count is taken from the last pass and divides its time in per_process_us.
  for (auto _ : state) processes = collector.sampleTick().samples.size();
  state.counters["processes"] = static_cast<double>(processes);
  state.counters["per_process_us"] = benchmark::Counter(static_cast<double>(processes),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_SamplingPassPerProcess)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace quelvaris
