// CPU cost of loading and of saving (with fsync) the baseline store's file for 2000 process keys with full windows
// and seasonal summaries in every bucket a day of hourly ticks reaches (14.4 MB).
//
// Figures on the shared 8-core development VM (CPU per operation, the three builds run in turn), where the first
// touch of a fresh 4 KiB page costs about 12 us:
//   document library (parse into its document, build an ordered document, dump):     load 306-315 ms, save 254-258 ms
//   simdjson parsed into its tape, read from there into the store; streaming writer:  load 182-191 ms, save 46 ms
//   pull reader straight from the text into the store; streaming writer:              load 45-50 ms,   save 45-46 ms
// simdjson's index and tape take several bytes of fresh memory per byte of text on every load; the pull reader
// needs nothing beyond the text. Loading once in a fresh process: 0.95 s, 0.39 s and 0.23 s CPU (medians of 9),
// peak 122, 87 and 42 MiB.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Detection/BaselineStore.h"

namespace quelvaris {
namespace {

constexpr int kKeys = 2000;
constexpr int kTicks = 60;
const Date kLastTick{700000000.0 + kTicks * 3600.0};

class StoreFile {
 public:
  StoreFile() {
    BaselineStore store(path);
    const auto calendar = Calendar::utc();
    for (int key = 0; key < kKeys; ++key) {
      for (int tick = 0; tick < kTicks; ++tick) {
        BaselineStore::Observations observations;
        for (auto metric : baseline_metric::allCases) observations[metric] = key + tick * 0.5;
        store.recordTick("process-" + std::to_string(key), Date{700000000.0 + tick * 3600.0}, observations, true, 5,
                         calendar);
      }
    }
    store.save();
  }
  ~StoreFile() { std::filesystem::remove(path); }
  double megabytes() const { return static_cast<double>(std::filesystem::file_size(path)) / 1e6; }

  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("quelvaris-bench-" + std::to_string(::getpid()) + ".json");
};

void BM_StoreLoad2000Keys(benchmark::State& state) {
  const StoreFile file;
  for (auto _ : state) {
    BaselineStore store(file.path);
    store.loadIfNeeded(kLastTick);
    benchmark::DoNotOptimize(store.schemaVersion());
  }
  state.counters["file_MB"] = file.megabytes();
}
BENCHMARK(BM_StoreLoad2000Keys)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_StoreSave2000Keys(benchmark::State& state) {
  const StoreFile file;
  BaselineStore store(file.path);
  store.loadIfNeeded(kLastTick);
  for (auto _ : state) store.save();
  state.counters["file_MB"] = file.megabytes();
}
BENCHMARK(BM_StoreSave2000Keys)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace quelvaris
