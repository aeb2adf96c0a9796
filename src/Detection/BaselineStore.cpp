#include "Detection/BaselineStore.h"

#include <algorithm>
#include <cmath>

#include "Detection/MovingAverage.h"
#include "Detection/RobustMath.h"
#include "Detection/SeasonalBucket.h"
#include "Foundation/FileIO.h"

namespace quelvaris {
namespace {

// A store file larger than this is not ours to read (2000 keys with full windows stay far below it).
constexpr std::size_t kMaximumFileBytes = 256 * 1024 * 1024;

std::string cacheKey(const std::string& processKey, Anomaly::Kind kind) {
  return processKey + "|" + std::string(Anomaly::rawValue(kind));
}

// The seasonal key of `metric` in `bucket`, written into `text` (which a caller may reuse to spare allocations).
std::string_view seasonalKey(BaselineMetric metric, std::string_view bucket, std::string& text) {
  text.assign(baseline_metric::rawValue(metric));
  text += '|';
  text += bucket;
  return text;
}

// Optional top-level members: missing or null gives an empty value.
template <class Value, class Decode>
std::map<std::string, Value> decodeMap(const Json& json, std::string_view key, Decode decode) {
  std::map<std::string, Value> result;
  const Json* member = json::member(json, key);
  if (member == nullptr) return result;
  if (!member->is_object()) throw JsonError(std::string(key) + ": expected an object");
  for (const auto& [name, value] : member->items()) result.emplace(name, decode(value));
  return result;
}

template <class Map, class Encode>
OrderedJson encodeMap(const Map& values, Encode encode) {
  OrderedJson object = OrderedJson::object();
  for (const auto& [name, value] : values) object[name] = encode(value);
  return object;
}

std::vector<double> decodeNumbers(const Json& json, std::string_view what) {
  if (!json.is_array()) throw JsonError(std::string(what) + ": expected an array of numbers");
  std::vector<double> numbers;
  numbers.reserve(json.size());
  for (const auto& value : json) numbers.push_back(json::as<double>(value, what));
  return numbers;
}

OrderedJson encodeNumbers(const std::vector<double>& numbers) {
  OrderedJson array = OrderedJson::array();
  for (const double number : numbers) array.push_back(json::finite(number));
  return array;
}

const Json& requiredMember(const Json& json, std::string_view key) {
  const Json* member = json::member(json, key);
  if (member == nullptr) throw JsonError(std::string(key) + ": missing required key");
  return *member;
}

MetricReservoir decodeReservoir(const Json& json) {
  MetricReservoir reservoir;
  reservoir.values = decodeNumbers(requiredMember(json, "values"), "values");
  return reservoir;
}

SeasonalSummary decodeSummary(const Json& json) {
  SeasonalSummary summary;
  summary.median = json::required<double>(json, "median");
  summary.mad = json::required<double>(json, "mad");
  summary.count = json::required<std::int64_t>(json, "count");
  summary.warmup = decodeNumbers(requiredMember(json, "warmup"), "warmup");
  return summary;
}

OrderedJson encodeSummary(const SeasonalSummary& summary) {
  OrderedJson json = OrderedJson::object();
  json["median"] = json::finite(summary.median, "median");
  json["mad"] = json::finite(summary.mad, "mad");
  json["count"] = summary.count;
  json["warmup"] = encodeNumbers(summary.warmup);
  return json;
}

}  // namespace

BaselineStore::BaselineStore(std::filesystem::path fileURL, const Clock& clock)
    : fileURL_(std::move(fileURL)), clock_(clock) {}

std::string BaselineStore::key(const ProcessIdentity& identity) {
  return identity.bundleID ? *identity.bundleID : identity.executableName;
}

BaselineStore::Snapshot BaselineStore::decode(const Json& json) {
  if (!json.is_object()) throw JsonError("store: expected an object");
  Snapshot snapshot;
  snapshot.schemaVersion = json::optional<std::int64_t>(json, "schemaVersion").value_or(1);
  snapshot.baselines = decodeMap<BaselineStats>(json, "baselines", BaselineStats::fromJson);
  if (const Json* flagged = json::member(json, "flagged")) {
    if (!flagged->is_array()) throw JsonError("flagged: expected an array");
    for (const auto& record : *flagged) {
      snapshot.flagged.push_back(FlaggedRecord{ProcessIdentity::fromJson(requiredMember(record, "identity")),
                                               json::required<std::string>(record, "kind"),
                                               Date{json::required<double>(record, "flaggedAt")}});
    }
  }
  snapshot.diagnoses = decodeMap<CachedDiagnosis>(json, "diagnoses", CachedDiagnosis::fromJson);
  snapshot.expertResults = decodeMap<ExpertResult>(json, "expertResults", ExpertResult::fromJson);
  snapshot.robust = decodeMap<RobustBaselines>(json, "robust", [](const Json& entry) {
    RobustBaselines robust;
    const Json& reservoirs = requiredMember(entry, "reservoirs");
    const Json& seasonal = requiredMember(entry, "seasonal");
    if (!reservoirs.is_object() || !seasonal.is_object()) throw JsonError("robust: expected objects");
    for (const auto& [metric, reservoir] : reservoirs.items()) robust.reservoirs.emplace(metric, decodeReservoir(reservoir));
    for (const auto& [bucket, summary] : seasonal.items()) robust.seasonal.emplace(bucket, decodeSummary(summary));
    robust.lastSeen = Date{json::required<double>(entry, "lastSeen")};
    return robust;
  });
  return snapshot;
}

OrderedJson BaselineStore::encode(const Snapshot& snapshot) {
  OrderedJson json = OrderedJson::object();
  json["schemaVersion"] = snapshot.schemaVersion;
  json["baselines"] = encodeMap(snapshot.baselines, [](const BaselineStats& stats) { return stats.toJson(); });
  OrderedJson flagged = OrderedJson::array();
  for (const auto& record : snapshot.flagged) {
    OrderedJson item = OrderedJson::object();
    item["identity"] = record.identity.toJson();
    item["kind"] = record.kind;
    item["flaggedAt"] = json::finite(record.flaggedAt.secondsSinceReferenceDate, "flaggedAt");
    flagged.push_back(std::move(item));
  }
  json["flagged"] = std::move(flagged);
  json["diagnoses"] = encodeMap(snapshot.diagnoses, [](const CachedDiagnosis& diagnosis) { return diagnosis.toJson(); });
  json["expertResults"] = encodeMap(snapshot.expertResults, [](const ExpertResult& result) { return result.toJson(); });
  json["robust"] = encodeMap(snapshot.robust, [](const RobustBaselines& robust) {
    OrderedJson entry = OrderedJson::object();
    entry["reservoirs"] = encodeMap(robust.reservoirs, [](const MetricReservoir& reservoir) {
      OrderedJson item = OrderedJson::object();
      item["values"] = encodeNumbers(reservoir.values);
      return item;
    });
    entry["seasonal"] = encodeMap(robust.seasonal, encodeSummary);
    entry["lastSeen"] = json::finite(robust.lastSeen.secondsSinceReferenceDate, "lastSeen");
    return entry;
  });
  return json;
}

void BaselineStore::loadIfNeeded(Date now) {
  std::lock_guard lock(mutex_);
  if (loaded_) return;
  loaded_ = true;
  std::string bytes;
  try {
    bytes = readFile(fileURL_, kMaximumFileBytes);
  } catch (const FileReadError&) {
    return;
  }
  try {
    snapshot_ = decode(json::parse(bytes));
  } catch (const JsonError&) {
    keepUnreadableCopy(fileURL_, clock_.now());
    return;
  }
  const Date flagCutoff = now.addingSeconds(-flaggedTTL);
  std::erase_if(snapshot_.flagged, [&](const FlaggedRecord& record) { return record.flaggedAt < flagCutoff; });
  const Date robustCutoff = now.addingSeconds(-robustTTL);
  std::erase_if(snapshot_.robust, [&](const auto& entry) { return entry.second.lastSeen < robustCutoff; });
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

void BaselineStore::saveLocked() const {
  try {
    writeFileAtomically(fileURL_, json::dump(encode(snapshot_)), 0600);
  } catch (const std::exception&) {
    // The old file stays as it was.
  }
}

void BaselineStore::record(const std::string& key, double cpuPercent, double rssMB) {
  std::lock_guard lock(mutex_);
  recordLocked(key, cpuPercent, rssMB);
}

void BaselineStore::recordLocked(const std::string& key, double cpuPercent, double rssMB) {
  // One non-finite value would make every later save fail.
  if (!std::isfinite(cpuPercent) || !std::isfinite(rssMB)) return;
  const Date now = clock_.now();
  auto it = snapshot_.baselines.find(key);
  if (it == snapshot_.baselines.end()) {
    snapshot_.baselines.emplace(key, BaselineStats{cpuPercent, rssMB, 1, now, now});
    return;
  }
  auto& stats = it->second;
  stats.ewmaCPUPercent = MovingAverage::updated(stats.ewmaCPUPercent, cpuPercent);
  stats.ewmaRSSMB = MovingAverage::updated(stats.ewmaRSSMB, rssMB);
  stats.sampleCount += 1;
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
  Observations observations;
  for (const auto& [metric, value] : rawObservations) {
    if (std::isfinite(value)) observations.emplace(metric, value);
  }
  if (feedBaselines) {
    if (const auto cpu = observations.find(BaselineMetric::cpuPercent); cpu != observations.end()) {
      const auto memory = observations.find(BaselineMetric::memoryMB);
      recordLocked(key, cpu->second, memory == observations.end() ? 0 : memory->second);
    }
  }
  const std::string bucket = SeasonalBucket::key(at, calendar);
  // Judging alone must not insert anything: an unknown key is judged against an empty entry, and only feeding
  // creates one. Metrics share no state, so feeding one metric never changes another's judgment.
  RobustBaselines unknown;
  RobustBaselines* stored = nullptr;
  if (const auto it = snapshot_.robust.find(key); it != snapshot_.robust.end()) stored = &it->second;
  if (feedBaselines) {
    if (stored == nullptr) stored = &snapshot_.robust[key];
    stored->lastSeen = at;
  }
  RobustBaselines& entry = stored != nullptr ? *stored : unknown;

  TickJudgment judgment;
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
    if (auto selected = SelectedBaseline::select(global, seasonal, seasonalMinimum)) {
      judgment.baselines.emplace(metric, *selected);
    }
    if (feedBaselines) {
      if (reservoir == entry.reservoirs.end()) reservoir = entry.reservoirs.emplace(name, MetricReservoir{}).first;
      if (summary == entry.seasonal.end()) summary = entry.seasonal.emplace(summaryKey, SeasonalSummary{}).first;
      reservoir->second.add(value);
      summary->second.add(value);
    }
  }
  if (const auto stats = snapshot_.baselines.find(key); stats != snapshot_.baselines.end()) {
    judgment.observationCount = stats->second.sampleCount;
  }
  return judgment;
}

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

std::optional<RobustStats> BaselineStore::robustStats(const std::string& key, BaselineMetric metric) const {
  std::lock_guard lock(mutex_);
  const auto entry = snapshot_.robust.find(key);
  if (entry == snapshot_.robust.end()) return std::nullopt;
  const auto reservoir = entry->second.reservoirs.find(baseline_metric::rawValue(metric));
  if (reservoir == entry->second.reservoirs.end()) return std::nullopt;
  return RobustMath::stats(reservoir->second.values);
}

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
  if (isFlaggedLocked(identity)) return;
  snapshot_.flagged.push_back(FlaggedRecord{identity, std::string(Anomaly::rawValue(kind)), clock_.now()});
}

std::optional<Date> BaselineStore::firstFlaggedAt(const ProcessIdentity& identity) const {
  std::lock_guard lock(mutex_);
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
  saveLocked();
}

std::int64_t BaselineStore::schemaVersion() const {
  std::lock_guard lock(mutex_);
  return snapshot_.schemaVersion;
}

}  // namespace quelvaris
