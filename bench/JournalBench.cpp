// Cost of the journal's whole-file work at its default capacity of 1000 entries: one record (encode, write, fsync,
// rename), one load, one digest and one CSV export; and the load of a hostile file at the size cap.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Detection/Anomaly.h"
#include "Foundation/FileIO.h"
#include "Foundation/Json.h"
#include "Journal/AnomalyJournal.h"
#include "Journal/HistoryCSV.h"
#include "Journal/JournalAnalytics.h"

namespace quelvaris {
namespace {

constexpr Date kNow{795268800};

std::vector<JournalEntry> fullJournal() {
  std::vector<JournalEntry> entries;
  for (int i = 0; i < AnomalyJournal::defaultMaxEntries; ++i) {
    auto kind = Anomaly::allKinds[static_cast<std::size_t>(i) % Anomaly::allKinds.size()];
    double resolved = kNow.secondsSinceReferenceDate - i * 3000.0;
    entries.push_back(JournalEntry{
        .id = UUID::random(),
        .processName = "process-" + std::to_string(i % 40),
        .bundleID = i % 3 == 0 ? std::optional<std::string>("com.example.app" + std::to_string(i % 40)) : std::nullopt,
        .kind = std::string(Anomaly::rawValue(kind)),
        .summary = "Used 95% of a core for 31 minutes, well above its usual 4%.",
        .action = "Quit and reopen the app",
        .safetyTier = i % 4,
        .judgedByModel = i % 2 == 0,
        .detectedAt = Date{resolved - 1800},
        .resolvedAt = Date{resolved},
        .resolution = anomaly_resolution::allCases[static_cast<std::size_t>(i) % 6],
    });
  }
  return entries;
}

// A private folder removed when the benchmark ends.
struct ScratchFolder {
  std::filesystem::path path;
  ScratchFolder() {
    std::string pattern = std::filesystem::temp_directory_path() / "quelvaris-bench-XXXXXX";
    path = mkdtemp(pattern.data());
  }
  ~ScratchFolder() { std::filesystem::remove_all(path); }
};

// Writes a journal file holding fullJournal().
void writeFullJournal(const std::filesystem::path& file) {
  OrderedJson document;
  document["schemaVersion"] = 1;
  auto& entries = document["entries"] = OrderedJson::array();
  for (const auto& entry : fullJournal()) entries.push_back(entry.toJson());
  writeFileAtomically(file, json::dump(document), 0600);
}

void BM_RecordIntoFullJournal(benchmark::State& state) {
  ScratchFolder folder;
  const auto file = folder.path / "journal.json";
  writeFullJournal(file);
  AnomalyJournal journal(file, AnomalyJournal::defaultMaxEntries);
  journal.loadIfNeeded();
  const auto entry = fullJournal().front();
  for (auto _ : state) journal.record(entry);
}
BENCHMARK(BM_RecordIntoFullJournal)->Unit(benchmark::kMillisecond);

void BM_LoadFullJournal(benchmark::State& state) {
  ScratchFolder folder;
  const auto file = folder.path / "journal.json";
  writeFullJournal(file);
  for (auto _ : state) {
    AnomalyJournal journal(file, AnomalyJournal::defaultMaxEntries);
    journal.loadIfNeeded();
    benchmark::DoNotOptimize(journal.recent(1));
  }
}
BENCHMARK(BM_LoadFullJournal)->Unit(benchmark::kMillisecond);

// A file just under the size cap made only of the smallest elements that are not entries ("{}", about 45 million
// of them). Its load must take seconds at most and peak at a small multiple of the file's size (measure the peak
// with /usr/bin/time -v and --benchmark_filter=BadElements).
void BM_LoadJournalOfBadElementsAtSizeCap(benchmark::State& state) {
  ScratchFolder folder;
  const auto file = folder.path / "journal.json";
  {
    std::string text = "{\"entries\":[";
    while (text.size() + 5 <= AnomalyJournal::maxFileBytes) text += "{},";
    text.back() = ']';
    text += '}';
    writeFileAtomically(file, text, 0600);
  }
  for (auto _ : state) {
    AnomalyJournal journal(file, AnomalyJournal::defaultMaxEntries);
    journal.loadIfNeeded();
    benchmark::DoNotOptimize(journal.recent(1));
  }
}
BENCHMARK(BM_LoadJournalOfBadElementsAtSizeCap)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DigestOfFullJournal(benchmark::State& state) {
  const auto entries = fullJournal();
  const auto calendar = Calendar::utc();
  for (auto _ : state) {
    benchmark::DoNotOptimize(JournalAnalytics::digest(entries, HistoryRange::unlimited, kNow, calendar));
  }
}
BENCHMARK(BM_DigestOfFullJournal)->Unit(benchmark::kMicrosecond);

void BM_CSVOfFullJournal(benchmark::State& state) {
  const auto entries = fullJournal();
  for (auto _ : state) benchmark::DoNotOptimize(HistoryCSV::string(entries));
}
BENCHMARK(BM_CSVOfFullJournal)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quelvaris
