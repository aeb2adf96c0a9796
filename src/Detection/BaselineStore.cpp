/*
 * Keeps each process key's baselines in memory under one mutex and persists them as a single JSON
 * file. SnapshotReader streams the file straight into a Snapshot, and encode streams a Snapshot
 * back out through a callback in pieces. loadIfNeeded must run before memory reflects the file,
 * and every read and update works on snapshot_. Public methods take the lock and hand off to the
 * *Locked variants. Methods that already hold the lock, such as recordTick, recordHealthyLineages
 * and cacheExpertResult, call those variants directly, since std::mutex cannot be locked twice by
 * one thread.
 */
#include "Detection/BaselineStore.h"

#include <algorithm>
#include <cmath>

#include "Detection/MovingAverage.h"
#include "Detection/RobustMath.h"
#include "Detection/SeasonalBucket.h"
#include "Foundation/FileIO.h"
#include "Foundation/Json.h"
#include "Foundation/JsonReader.h"
#include "Foundation/JsonWriter.h"

namespace quelvaris {
namespace {

// A store file larger than this is not ours to read (2000 keys with full windows stay far below it).
constexpr std::size_t kMaximumFileBytes = 256 * 1024 * 1024;

// Joins the process key and the kind's string value with '|': key "app" and a kind whose value is
// "k" give "app|k". Diagnoses and expert results use the same key form.
std::string cacheKey(const std::string& processKey, Anomaly::Kind kind) {
  return processKey + "|" + std::string(Anomaly::rawValue(kind));
}

// The seasonal key of `metric` in `bucket`, written into `text` (which a caller may reuse to spare allocations).
std::string_view seasonalKey(BaselineMetric metric, std::string_view bucket, std::string& text) {
  // The returned view points into `text`, so it is only valid until `text` is assigned again. That
  // happens on the next metric in recordTickLocked.
  text.assign(baseline_metric::rawValue(metric));
  text += '|';
  text += bucket;
  return text;
}

void writeNumbers(JsonWriter& writer, const std::vector<double>& numbers) {
  writer.beginArray();
  for (const double number : numbers) writer.number(number);
  writer.endArray();
}

// Writes `values` as an object of their keys, each value by `write`.
template <class Map, class Write>
void writeMap(JsonWriter& writer, const Map& values, Write write) {
  // A std::map yields its keys in ascending order, so each object is written in key order. The
  // reader's end-hinted inserts rely on that order.
  writer.beginObject();
  for (const auto& [name, value] : values) {
    writer.key(name);
    write(value);
  }
  writer.endObject();
}

}  // namespace

// clock_ is held by reference, so the clock passed in must outlive the store.
BaselineStore::BaselineStore(std::filesystem::path fileURL, const Clock& clock)
    : fileURL_(std::move(fileURL)), clock_(clock) {}

std::string BaselineStore::key(const ProcessIdentity& identity) {
  return identity.bundleID ? *identity.bundleID : identity.executableName;
}

// Reads one store file straight into its structures. Every value must have its field's type, even one that a
// later value of the same key replaces; missing and null members are both absent.
class BaselineStore::SnapshotReader {
 public:
  explicit SnapshotReader(std::string_view text) : reader_(text) {}

  // Unknown top-level keys are skipped, and absent or null sections become empty. A file without
  // schemaVersion reads as version 1, while a store that loaded no file keeps the Snapshot default
  // of 2.
  Snapshot read() {
    std::optional<std::int64_t> schemaVersion;
    std::optional<decltype(Snapshot::baselines)> baselines;
    std::optional<decltype(Snapshot::flagged)> flagged;
    std::optional<decltype(Snapshot::diagnoses)> diagnoses;
    std::optional<decltype(Snapshot::expertResults)> expertResults;
    std::optional<decltype(Snapshot::robust)> robust;
    members("store", [&](std::string_view key) {
      if (key == "schemaVersion") {
        return field(schemaVersion, [&] { return reader_.integer<std::int64_t>("schemaVersion"); });
      }
      if (key == "baselines") return mapField(baselines, "baselines", &SnapshotReader::stats);
      if (key == "flagged") return field(flagged, [&] { return flaggedRecords(); });
      if (key == "diagnoses") return mapField(diagnoses, "diagnoses", &SnapshotReader::whole<CachedDiagnosis>);
      if (key == "expertResults") {
        return mapField(expertResults, "expertResults", &SnapshotReader::whole<ExpertResult>);
      }
      if (key == "robust") return mapField(robust, "robust", &SnapshotReader::robust);
      reader_.skip();
    });
    reader_.finish();
    Snapshot snapshot;
    snapshot.schemaVersion = schemaVersion.value_or(1);
    snapshot.baselines = std::move(baselines).value_or(decltype(snapshot.baselines){});
    snapshot.flagged = std::move(flagged).value_or(decltype(snapshot.flagged){});
    snapshot.diagnoses = std::move(diagnoses).value_or(decltype(snapshot.diagnoses){});
    snapshot.expertResults = std::move(expertResults).value_or(decltype(snapshot.expertResults){});
    snapshot.robust = std::move(robust).value_or(decltype(snapshot.robust){});
    return snapshot;
  }

 private:
  // Hands the key of each member of the object that comes next to `member`, which reads or skips its value.
  template <class Member>
  void members(std::string_view what, Member member) {
    reader_.beginObject(what);
    while (const auto key = reader_.nextKey()) member(*key);
  }

  // Reads a member's value into `value` with `read`; null clears it. A repeated key's last value counts.
  template <class T, class Read>
  void field(std::optional<T>& value, Read read) {
    // Because null resets the value, a key whose later repeat is null ends up absent. required()
    // then reports it as missing.
    if (reader_.skipNull()) {
      value.reset();
    } else {
      value = read();
    }
  }

  template <class T>
  static T required(std::optional<T>& value, std::string_view name) {
    // The JsonError propagates out of decode, and loadIfNeeded then keeps the file aside.
    if (!value) throw JsonError(std::string(name) + ": missing required key");
    return std::move(*value);
  }

  // A member whose value is an object of keyed values, each read by `read`.
  template <class Map>
  void mapField(std::optional<Map>& value, std::string_view what,
                typename Map::mapped_type (SnapshotReader::*read)()) {
    // Inserting at the end() hint is cheap for keys that arrive in ascending order, as encode
    // writes them. insert_or_assign makes a repeated key's last value win, matching field().
    field(value, [&] {
      Map result;
      members(what, [&](std::string_view key) {
        std::string name(key);
        result.insert_or_assign(result.end(), std::move(name), (this->*read)());
      });
      return result;
    });
  }

  // The numbers are gathered in one reused list and copied out at their exact count, so no list grows by steps.
  std::vector<double> numbers(std::string_view what) {
    gathered_.clear();
    reader_.beginArray(what);
    while (reader_.nextElement()) gathered_.push_back(reader_.number(what));
    return std::vector<double>(gathered_.begin(), gathered_.end());
  }

  // An object read through its own Json form.
  template <class Value>
  Value whole() {
    // reader_.value() takes the whole member as a Json value, and the type's own fromJson decodes
    // it. This is the form encode writes through toJson.
    return Value::fromJson(reader_.value());
  }

  // All five members are required, so an entry lacking any one of them fails the whole decode.
  // Dates are stored as seconds since the reference date.
  BaselineStats stats() {
    std::optional<double> cpu, rss, firstSeen, lastSeen;
    std::optional<std::int64_t> sampleCount;
    members("baselines", [&](std::string_view key) {
      if (key == "ewmaCPUPercent") return field(cpu, [&] { return reader_.number("ewmaCPUPercent"); });
      if (key == "ewmaRSSMB") return field(rss, [&] { return reader_.number("ewmaRSSMB"); });
      if (key == "sampleCount") {
        return field(sampleCount, [&] { return reader_.integer<std::int64_t>("sampleCount"); });
      }
      if (key == "firstSeen") return field(firstSeen, [&] { return reader_.number("firstSeen"); });
      if (key == "lastSeen") return field(lastSeen, [&] { return reader_.number("lastSeen"); });
      reader_.skip();
    });
    return BaselineStats{required(cpu, "ewmaCPUPercent"), required(rss, "ewmaRSSMB"),
                         required(sampleCount, "sampleCount"), Date{required(firstSeen, "firstSeen")},
                         Date{required(lastSeen, "lastSeen")}};
  }

  // The flag kind stays a plain string here and is not checked against the anomaly kinds.
  std::vector<FlaggedRecord> flaggedRecords() {
    std::vector<FlaggedRecord> records;
    reader_.beginArray("flagged");
    while (reader_.nextElement()) {
      std::optional<ProcessIdentity> identity;
      std::optional<std::string> kind;
      std::optional<double> flaggedAt;
      members("flagged", [&](std::string_view key) {
        if (key == "identity") return field(identity, [&] { return whole<ProcessIdentity>(); });
        if (key == "kind") return field(kind, [&] { return std::string(reader_.string("kind")); });
        if (key == "flaggedAt") return field(flaggedAt, [&] { return reader_.number("flaggedAt"); });
        reader_.skip();
      });
      records.push_back(FlaggedRecord{required(identity, "identity"), required(kind, "kind"),
                                      Date{required(flaggedAt, "flaggedAt")}});
    }
    return records;
  }

  // Only "values" is read; any other member of a reservoir is skipped.
  MetricReservoir reservoir() {
    std::optional<std::vector<double>> values;
    members("reservoirs", [&](std::string_view key) {
      if (key == "values") return field(values, [&] { return numbers("values"); });
      reader_.skip();
    });
    return MetricReservoir{required(values, "values")};
  }

  SeasonalSummary summary() {
    std::optional<double> median, mad;
    std::optional<std::int64_t> count;
    std::optional<std::vector<double>> warmup;
    members("seasonal", [&](std::string_view key) {
      if (key == "median") return field(median, [&] { return reader_.number("median"); });
      if (key == "mad") return field(mad, [&] { return reader_.number("mad"); });
      if (key == "count") return field(count, [&] { return reader_.integer<std::int64_t>("count"); });
      if (key == "warmup") return field(warmup, [&] { return numbers("warmup"); });
      reader_.skip();
    });
    SeasonalSummary result;
    result.median = required(median, "median");
    result.mad = required(mad, "mad");
    result.count = required(count, "count");
    result.warmup = required(warmup, "warmup");
    return result;
  }

  // A robust entry needs reservoirs, seasonal and lastSeen. Each reservoir and summary inside must
  // in turn be complete.
  RobustBaselines robust() {
    std::optional<decltype(RobustBaselines::reservoirs)> reservoirs;
    std::optional<decltype(RobustBaselines::seasonal)> seasonal;
    std::optional<double> lastSeen;
    members("robust", [&](std::string_view key) {
      if (key == "reservoirs") return mapField(reservoirs, "reservoirs", &SnapshotReader::reservoir);
      if (key == "seasonal") return mapField(seasonal, "seasonal", &SnapshotReader::summary);
      if (key == "lastSeen") return field(lastSeen, [&] { return reader_.number("lastSeen"); });
      reader_.skip();
    });
    RobustBaselines result;
    result.reservoirs = required(reservoirs, "reservoirs");
    result.seasonal = required(seasonal, "seasonal");
    result.lastSeen = Date{required(lastSeen, "lastSeen")};
    return result;
  }

  JsonReader reader_;
  std::vector<double> gathered_;
};

BaselineStore::Snapshot BaselineStore::decode(const std::string& text) { return SnapshotReader(text).read(); }

// writeLargePiece only runs after each baseline and each robust entry. A piece can therefore pass
// kPiece by one entry, and the flagged, diagnoses and expert sections are never split. The reserve
// of kPiece plus 64 KiB leaves room for that overshoot.
void BaselineStore::encode(const Snapshot& snapshot, const std::function<void(std::string_view)>& write) {
  // Written out in pieces, so a large store never needs its whole text in memory.
  constexpr std::size_t kPiece = 1 << 20;
  JsonWriter writer;
  writer.reserve(kPiece + (64 << 10));
  auto writeLargePiece = [&] {
    if (writer.text().size() >= kPiece) writer.drainTo(write);
  };
  writer.beginObject();
  writer.key("schemaVersion");
  writer.integer(snapshot.schemaVersion);
  writer.key("baselines");
  writeMap(writer, snapshot.baselines, [&](const BaselineStats& stats) {
    writer.beginObject();
    writer.key("ewmaCPUPercent");
    writer.number(stats.ewmaCPUPercent);
    writer.key("ewmaRSSMB");
    writer.number(stats.ewmaRSSMB);
    writer.key("sampleCount");
    writer.integer(stats.sampleCount);
    writer.key("firstSeen");
    writer.number(stats.firstSeen.secondsSinceReferenceDate);
    writer.key("lastSeen");
    writer.number(stats.lastSeen.secondsSinceReferenceDate);
    writer.endObject();
    writeLargePiece();
  });
  writer.key("flagged");
  writer.beginArray();
  for (const auto& record : snapshot.flagged) {
    writer.beginObject();
    writer.key("identity");
    record.identity.writeJson(writer);
    writer.key("kind");
    writer.string(record.kind);
    writer.key("flaggedAt");
    writer.number(record.flaggedAt.secondsSinceReferenceDate);
    writer.endObject();
  }
  writer.endArray();
  writer.key("diagnoses");
  // Diagnoses and expert results go out as dumped Json text. decode reads them back whole through
  // fromJson.
  writeMap(writer, snapshot.diagnoses, [&](const CachedDiagnosis& diagnosis) { writer.raw(json::dump(diagnosis.toJson())); });
  writer.key("expertResults");
  writeMap(writer, snapshot.expertResults, [&](const ExpertResult& result) { writer.raw(json::dump(result.toJson())); });
  writer.key("robust");
  writeMap(writer, snapshot.robust, [&](const RobustBaselines& robust) {
    writer.beginObject();
    writer.key("reservoirs");
    writeMap(writer, robust.reservoirs, [&](const MetricReservoir& reservoir) {
      writer.beginObject();
      writer.key("values");
      writeNumbers(writer, reservoir.values);
      writer.endObject();
    });
    writer.key("seasonal");
    writeMap(writer, robust.seasonal, [&](const SeasonalSummary& summary) {
      writer.beginObject();
      writer.key("median");
      writer.number(summary.median);
      writer.key("mad");
      writer.number(summary.mad);
      writer.key("count");
      writer.integer(summary.count);
      writer.key("warmup");
      writeNumbers(writer, summary.warmup);
      writer.endObject();
    });
    writer.key("lastSeen");
    writer.number(robust.lastSeen.secondsSinceReferenceDate);
    writer.endObject();
    writeLargePiece();
  });
  writer.endObject();
  // The final drain hands on whatever remains, even when it is below kPiece.
  writer.drainTo(write);
}

// loaded_ is set before reading, so a failed load is never retried. A successful decode assigns
// snapshot_ and replaces anything recorded before the load.
void BaselineStore::loadIfNeeded(Date now) {
  std::lock_guard lock(mutex_);
  if (loaded_) return;
  loaded_ = true;
  std::string bytes;
  try {
    bytes = readFile(fileURL_, kMaximumFileBytes);
  } catch (const FileReadError& error) {
    // A file that exists but cannot be read (too large, not a regular file, no permission) is kept aside like
    // an undecodable one, since the next save would replace it.
    if (error.kind != FileReadFailure::notFound) unreadableFile_.keepAside(fileURL_, clock_.now());
    // A missing file simply leaves the store as it is, and nothing is kept aside.
    return;
  }
  try {
    snapshot_ = decode(bytes);
  } catch (const JsonError&) {
    unreadableFile_.keepAside(fileURL_, clock_.now());
    return;
  }
  // Pruning uses the `now` argument, not the clock, and keeps a record exactly at the cutoff. With
  // flaggedTTL 604800, a flag at now−604800 stays and one at now−604801 goes.
  const Date flagCutoff = now.addingSeconds(-flaggedTTL);
  std::erase_if(snapshot_.flagged, [&](const FlaggedRecord& record) { return record.flaggedAt < flagCutoff; });
  const Date robustCutoff = now.addingSeconds(-robustTTL);
  // robustTTL is 2592000 seconds. An entry whose lastSeen is older than that is dropped.
  std::erase_if(snapshot_.robust, [&](const auto& entry) { return entry.second.lastSeen < robustCutoff; });
  // The 2000-key cap is applied only here. Feeding during a run can grow the map beyond it until
  // the next load.
  if (snapshot_.robust.size() > maximumRobustKeys) {
    std::vector<std::pair<Date, std::string>> order;
    order.reserve(snapshot_.robust.size());
    for (const auto& [name, entry] : snapshot_.robust) order.emplace_back(entry.lastSeen, name);
    // Latest first; among equal times the lower key survives, so the cut is the same on every run.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first > b.first;
      return a.second < b.second;
    });
    for (std::size_t i = maximumRobustKeys; i < order.size(); ++i) snapshot_.robust.erase(order[i].second);
  }
}

void BaselineStore::save() {
  std::lock_guard lock(mutex_);
  saveLocked();
}

void BaselineStore::saveLocked() {
  try {
    // Any exception from keeping the unreadable copy aside or from the atomic write is swallowed.
    // In that case the file on disk is not replaced.
    unreadableFile_.keepBeforeReplacing(fileURL_, clock_.now());
    // 0600 is octal: read and write for the owner only.
    writeFileAtomically(fileURL_, 0600, [&](const std::function<void(std::string_view)>& write) {
      encode(snapshot_, write);
    });
  } catch (const std::exception&) {
    // The old file stays as it was.
  }
}

void BaselineStore::record(const std::string& key, double cpuPercent, double rssMB) {
  std::lock_guard lock(mutex_);
  // A non-finite memory figure becomes nullopt, so only the processor average moves. A non-finite
  // processor figure drops the whole observation in recordLocked.
  recordLocked(key, cpuPercent, std::isfinite(rssMB) ? std::optional(rssMB) : std::nullopt);
}

void BaselineStore::recordLocked(const std::string& key, double cpuPercent, std::optional<double> rssMB) {
  // One non-finite number in the store would make every later save fail: a value that is not finite is dropped
  // alone, and an observation whose averages would overflow is dropped whole.
  if (!std::isfinite(cpuPercent)) return;
  const Date now = clock_.now();
  auto it = snapshot_.baselines.find(key);
  if (it == snapshot_.baselines.end()) {
    // Without a memory figure there is nothing to start that average from.
    if (rssMB) snapshot_.baselines.emplace(key, BaselineStats{cpuPercent, *rssMB, 1, now, now});
    return;
  }
  auto& stats = it->second;
  const double cpu = MovingAverage::updated(stats.ewmaCPUPercent, cpuPercent);
  const double rss = rssMB ? MovingAverage::updated(stats.ewmaRSSMB, *rssMB) : stats.ewmaRSSMB;
  // When a new average is not finite, nothing changes: sampleCount and lastSeen stay as they were.
  if (!std::isfinite(cpu) || !std::isfinite(rss)) return;
  stats.ewmaCPUPercent = cpu;
  stats.ewmaRSSMB = rss;
  stats.sampleCount += 1;
  // firstSeen is never touched after creation, so it keeps the key's first observation time.
  stats.lastSeen = now;
}

std::optional<BaselineStats> BaselineStore::baseline(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = snapshot_.baselines.find(key);
  if (it == snapshot_.baselines.end()) return std::nullopt;
  return it->second;
}

BaselineStore::TickJudgment BaselineStore::recordTick(const std::string& key, Date at, const Observations& observations,
                                                      bool feedBaselines, std::int64_t seasonalMinimum,
                                                      const Calendar& calendar) {
  std::lock_guard lock(mutex_);
  return recordTickLocked(key, at, observations, feedBaselines, seasonalMinimum, calendar);
}

BaselineStore::TickJudgment BaselineStore::recordTickLocked(const std::string& key, Date at,
                                                            const Observations& rawObservations, bool feedBaselines,
                                                            std::int64_t seasonalMinimum, const Calendar& calendar) {
  TickJudgment judgment;
  // A time that is not finite would become the key's lastSeen and stop every later save.
  if (!std::isfinite(at.secondsSinceReferenceDate)) {
    if (const auto stats = snapshot_.baselines.find(key); stats != snapshot_.baselines.end()) {
      judgment.observationCount = stats->second.sampleCount;
    }
    return judgment;
  }
  Observations observations;
  for (const auto& [metric, value] : rawObservations) {
    if (std::isfinite(value)) observations.emplace(metric, value);
  }
  if (feedBaselines) {
    // The moving averages are fed only when a finite processor figure exists.
    if (const auto cpu = observations.find(BaselineMetric::cpuPercent); cpu != observations.end()) {
      // A missing memory figure counts as 0; one that is not finite is dropped alone.
      std::optional<double> rssMB = 0.0;
      // Memory is looked up in the raw map on purpose. There, a non-finite figure is found and
      // becomes nullopt, whereas in the filtered map it would be absent and count as 0.
      if (const auto memory = rawObservations.find(BaselineMetric::memoryMB); memory != rawObservations.end()) {
        rssMB = std::isfinite(memory->second) ? std::optional(memory->second) : std::nullopt;
      }
      recordLocked(key, cpu->second, rssMB);
    }
  }
  // The bucket is derived from the tick time and the calendar. Each metric's seasonal summary is
  // then found under "<metric>|<bucket>".
  const std::string bucket = SeasonalBucket::key(at, calendar);
  // Judging alone must not insert anything: an unknown key is judged against an empty entry, and only feeding
  // creates one. Metrics share no state, so feeding one metric never changes another's judgment.
  RobustBaselines unknown;
  RobustBaselines* stored = nullptr;
  if (const auto it = snapshot_.robust.find(key); it != snapshot_.robust.end()) stored = &it->second;
  if (feedBaselines) {
    // operator[] creates the entry only when feeding. std::map keeps element addresses stable, so
    // `stored` stays valid.
    if (stored == nullptr) stored = &snapshot_.robust[key];
    stored->lastSeen = at;
  }
  // `unknown` is a local empty entry. Lookups against it find nothing, and it is never written
  // into the store.
  RobustBaselines& entry = stored != nullptr ? *stored : unknown;

  std::string summaryKeyText;
  for (const auto& [metric, value] : observations) {
    const std::string_view name = baseline_metric::rawValue(metric);
    const std::string_view summaryKey = seasonalKey(metric, bucket, summaryKeyText);
    auto reservoir = entry.reservoirs.find(name);
    auto summary = entry.seasonal.find(summaryKey);
    std::optional<RobustStats> global;
    if (reservoir != entry.reservoirs.end()) global = RobustMath::stats(reservoir->second.values);
    std::optional<RobustStats> seasonal;
    if (summary != entry.seasonal.end()) seasonal = summary->second.stats();
    // The baseline is chosen before this tick's value is added, so a value is never judged against
    // itself. select decides between seasonal and global using seasonalMinimum.
    if (auto selected = SelectedBaseline::select(global, seasonal, seasonalMinimum)) {
      judgment.baselines.emplace(metric, *selected);
    }
    if (feedBaselines) {
      // A value that would carry the summary to infinity is dropped, from the window too.
      SeasonalSummary updated = summary != entry.seasonal.end() ? summary->second : SeasonalSummary{};
      updated.add(value);
      if (!std::isfinite(updated.median) || !std::isfinite(updated.mad)) continue;
      if (reservoir == entry.reservoirs.end()) reservoir = entry.reservoirs.emplace(name, MetricReservoir{}).first;
      reservoir->second.add(value);
      if (summary == entry.seasonal.end()) {
        // emplace builds its own key string from the view before summaryKeyText is reused for the
        // next metric.
        entry.seasonal.emplace(summaryKey, std::move(updated));
      } else {
        summary->second = std::move(updated);
      }
    }
  }
  // The count is read after any feeding, so a fed tick's own sample is included.
  if (const auto stats = snapshot_.baselines.find(key); stats != snapshot_.baselines.end()) {
    judgment.observationCount = stats->second.sampleCount;
  }
  return judgment;
}

// For each lineage, one median per metric becomes a single fed tick. Example: CPU values 1, 3,
// NaN, −2 and 5 keep 1, 3 and 5, giving a median of 3. A metric without usable values is left out,
// and a lineage with none is skipped. The tick's judgment is discarded.
void BaselineStore::recordHealthyLineages(const std::map<std::string, std::vector<Observations>>& lineages,
                                          const std::set<std::string>& excluded, Date at, const Calendar& calendar) {
  std::lock_guard lock(mutex_);
  for (const auto& [key, maps] : lineages) {
    if (excluded.contains(key)) continue;
    Observations medians;
    for (const auto metric : baseline_metric::allCases) {
      std::vector<double> values;
      for (const auto& observations : maps) {
        const auto it = observations.find(metric);
        if (it != observations.end() && std::isfinite(it->second) && it->second >= 0) {
          // -0.0 == 0 holds, so both zeros are stored as +0.0.
          values.push_back(it->second == 0 ? 0.0 : it->second);  // -0 counts as 0
        }
      }
      if (auto median = RobustMath::median(values)) medians.emplace(metric, *median);
    }
    if (!medians.empty()) {
      recordTickLocked(key, at, medians, true, healthyLineageSeasonalMinimum, calendar);
    }
  }
}

// The statistics are recomputed from the window's values on every call.
std::optional<RobustStats> BaselineStore::robustStats(const std::string& key, BaselineMetric metric) const {
  std::lock_guard lock(mutex_);
  const auto entry = snapshot_.robust.find(key);
  if (entry == snapshot_.robust.end()) return std::nullopt;
  const auto reservoir = entry->second.reservoirs.find(baseline_metric::rawValue(metric));
  if (reservoir == entry->second.reservoirs.end()) return std::nullopt;
  return RobustMath::stats(reservoir->second.values);
}

// Unlike recordTick, this applies no seasonalMinimum: a summary with any count is returned.
std::optional<RobustStats> BaselineStore::seasonalStats(const std::string& key, BaselineMetric metric,
                                                        const std::string& bucket) const {
  std::lock_guard lock(mutex_);
  const auto entry = snapshot_.robust.find(key);
  if (entry == snapshot_.robust.end()) return std::nullopt;
  std::string summaryKey;
  const auto summary = entry->second.seasonal.find(seasonalKey(metric, bucket, summaryKey));
  if (summary == entry->second.seasonal.end()) return std::nullopt;
  return summary->second.stats();
}

// The check uses the clock's current time, and a record exactly at the cutoff still counts as
// live.
bool BaselineStore::isExpired(const FlaggedRecord& record) const {
  return record.flaggedAt < clock_.now().addingSeconds(-flaggedTTL);
}

bool BaselineStore::isFlaggedLocked(const ProcessIdentity& identity) const {
  return std::any_of(snapshot_.flagged.begin(), snapshot_.flagged.end(),
                     [&](const FlaggedRecord& record) { return record.identity == identity && !isExpired(record); });
}

bool BaselineStore::isFlagged(const ProcessIdentity& identity) const {
  std::lock_guard lock(mutex_);
  return isFlaggedLocked(identity);
}

void BaselineStore::markFlagged(const ProcessIdentity& identity, Anomaly::Kind kind) {
  std::lock_guard lock(mutex_);
  // A live flag of any kind blocks a new one. An expired record does not, so a new record can sit
  // beside it until it is pruned.
  if (isFlaggedLocked(identity)) return;
  snapshot_.flagged.push_back(FlaggedRecord{identity, std::string(Anomaly::rawValue(kind)), clock_.now()});
}

std::optional<Date> BaselineStore::firstFlaggedAt(const ProcessIdentity& identity) const {
  std::lock_guard lock(mutex_);
  // markFlagged appends only when no live flag exists, so the first live record found is the only
  // one.
  for (const auto& record : snapshot_.flagged) {
    if (record.identity == identity && !isExpired(record)) return record.flaggedAt;
  }
  return std::nullopt;
}

void BaselineStore::pruneExpiredFlags() {
  std::lock_guard lock(mutex_);
  std::erase_if(snapshot_.flagged, [&](const FlaggedRecord& record) { return isExpired(record); });
}

std::int64_t BaselineStore::flaggedCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(snapshot_.flagged.size());
}

std::optional<CachedDiagnosis> BaselineStore::cachedDiagnosis(const std::string& processKey, Anomaly::Kind kind) const {
  std::lock_guard lock(mutex_);
  const auto it = snapshot_.diagnoses.find(cacheKey(processKey, kind));
  if (it == snapshot_.diagnoses.end()) return std::nullopt;
  return it->second;
}

void BaselineStore::cacheDiagnosis(const CachedDiagnosis& diagnosis, const std::string& processKey,
                                   Anomaly::Kind kind) {
  std::lock_guard lock(mutex_);
  // The cached diagnosis replaces any earlier one for the same key and kind. It reaches the file
  // only on a later save.
  snapshot_.diagnoses.insert_or_assign(cacheKey(processKey, kind), diagnosis);
}

std::optional<ExpertResult> BaselineStore::cachedExpertResult(const std::string& processKey, Anomaly::Kind kind) const {
  std::lock_guard lock(mutex_);
  const auto it = snapshot_.expertResults.find(cacheKey(processKey, kind));
  if (it == snapshot_.expertResults.end()) return std::nullopt;
  return it->second;
}

void BaselineStore::cacheExpertResult(const ExpertResult& result, const std::string& processKey, Anomaly::Kind kind) {
  std::lock_guard lock(mutex_);
  snapshot_.expertResults.insert_or_assign(cacheKey(processKey, kind), result);
  // The whole file is written while the mutex is held, so every other operation waits for the save
  // to finish.
  saveLocked();
}

std::int64_t BaselineStore::schemaVersion() const {
  std::lock_guard lock(mutex_);
  return snapshot_.schemaVersion;
}

}  // namespace quelvaris
