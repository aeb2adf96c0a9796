// Cost of one tick's baseline arithmetic per process and metric: the global statistics of a full reservoir
// (two sorts of 60 values), one reservoir update and one streaming seasonal update.
#include <benchmark/benchmark.h>

#include <random>

#include "Detection/MetricReservoir.h"
#include "Detection/RobustMath.h"
#include "Detection/SeasonalSummary.h"

namespace quelvaris {
namespace {

MetricReservoir fullReservoir() {
  std::mt19937_64 random(7);
  std::lognormal_distribution<double> usage(2.0, 1.0);
  MetricReservoir reservoir;
  for (std::size_t i = 0; i < MetricReservoir::capacity; ++i) reservoir.add(usage(random));
  return reservoir;
}

void BM_StatsOfFullReservoir(benchmark::State& state) {
  const MetricReservoir reservoir = fullReservoir();
  for (auto _ : state) benchmark::DoNotOptimize(RobustMath::stats(reservoir.values));
}
BENCHMARK(BM_StatsOfFullReservoir);

void BM_ReservoirAdd(benchmark::State& state) {
  MetricReservoir reservoir = fullReservoir();
  double x = 0;
  for (auto _ : state) {
    reservoir.add(x += 1);
    benchmark::DoNotOptimize(reservoir.values.data());
  }
}
BENCHMARK(BM_ReservoirAdd);

void BM_SeasonalSummaryStreamingAdd(benchmark::State& state) {
  SeasonalSummary summary;
  for (double x : fullReservoir().values) summary.add(x);
  double x = 0;
  for (auto _ : state) {
    summary.add(x = x > 100 ? 0 : x + 3.7);
    benchmark::DoNotOptimize(summary.median);
  }
}
BENCHMARK(BM_SeasonalSummaryStreamingAdd);

}  // namespace
}  // namespace quelvaris
