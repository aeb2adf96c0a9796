// CPU cost of one full sampling pass (process list, usage, identity, GPU clients, network totals) over this
// machine's processes plus 0, 100 and 1000 idle children. The counter "cpu_us_per_process" is the CPU time of the
// whole benchmark process (every thread, so the network reader's worker is included) per pass and per sampled
// process; bench/ps_compare.sh measures the same figure for `ps -eo pid,lstart,comm,rss,time`.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <vector>

#include "Collector/Collector.h"
#include "Support/ChildProcess.h"

namespace {

using quelvaris::Collector;
using quelvaris::testing::ChildProcess;

double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_SampleTick(benchmark::State& state) {
  std::vector<ChildProcess> sleepers;
  sleepers.reserve(static_cast<std::size_t>(state.range(0)));
  for (std::int64_t i = 0; i < state.range(0); ++i) sleepers.push_back(ChildProcess::sleeper());

  Collector collector(Collector::Configuration{1.0});
  // The first pass reads every identity; the steady state that a sensor lives in reuses them.
  std::size_t processes = collector.sampleAll().size();
  double cpuBefore = processCpuSeconds();
  for (auto _ : state) {
    auto tick = collector.sampleTick();
    processes = tick.samples.size();
    benchmark::DoNotOptimize(tick);
  }
  double cpu = processCpuSeconds() - cpuBefore;
  state.counters["processes"] = static_cast<double>(processes);
  state.counters["cpu_us_per_process"] =
      cpu * 1e6 / static_cast<double>(state.iterations()) / static_cast<double>(processes);
}
BENCHMARK(BM_SampleTick)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same pass with the identity cache emptied each time: what the first pass after start-up costs.
void BM_SampleTickColdCache(benchmark::State& state) {
  double cpuBefore = processCpuSeconds();
  std::size_t processes = 0;
  for (auto _ : state) {
    Collector collector(Collector::Configuration{1.0});
    auto samples = collector.sampleAll();
    processes = samples.size();
    benchmark::DoNotOptimize(samples);
  }
  double cpu = processCpuSeconds() - cpuBefore;
  state.counters["processes"] = static_cast<double>(processes);
  state.counters["cpu_us_per_process"] =
      cpu * 1e6 / static_cast<double>(state.iterations()) / static_cast<double>(processes);
}
BENCHMARK(BM_SampleTickColdCache)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
