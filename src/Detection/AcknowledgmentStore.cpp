/*
 * Holds acknowledgment records in a map guarded by one mutex, loads them once from a JSON file and
 * writes the whole snapshot back after every change. decide runs the stateless evaluate rule on a
 * stored record and consumes the record when it re-alerts. The file is read only through
 * loadIfNeeded and written only through saveLocked, both under the lock.
 */
#include "Detection/AcknowledgmentStore.h"

#include "Foundation/FileIO.h"
#include "Foundation/Json.h"

namespace quelvaris {

OrderedJson AcknowledgmentStore::Snapshot::toJson() const {
  OrderedJson recordsJson = OrderedJson::object();
  for (const auto& [key, record] : records) recordsJson[key] = record.toJson();
  OrderedJson json = OrderedJson::object();
  json["schemaVersion"] = schemaVersion;
  json["records"] = std::move(recordsJson);
  return json;
}

AcknowledgmentStore::Snapshot AcknowledgmentStore::Snapshot::fromJson(const Json& json) {
  Snapshot snapshot;
  if (auto version = json::optional<std::int64_t>(json, "schemaVersion")) snapshot.schemaVersion = *version;
  // Keys that are canonically equivalent under the map's ordering land on one entry;
  // insert_or_assign lets the one read later replace the earlier one.
  if (const Json* records = json::member(json, "records")) {
    if (!records->is_object()) throw JsonError("records: expected an object");
    for (const auto& [key, value] : records->items()) {
      snapshot.records.insert_or_assign(key, AcknowledgmentRecord::fromJson(value));
    }
  }
  return snapshot;
}

AcknowledgmentStore::AcknowledgmentStore(std::filesystem::path fileURL, const Clock& clock)
    : fileURL_(std::move(fileURL)), clock_(clock) {}

// Example: ("proc", "sustained_cpu", "cpu_percent") gives "proc|sustained_cpu|cpu_percent"; the
// reserve counts the two separators.
std::string AcknowledgmentStore::conditionKey(std::string_view processKey, std::string_view kind,
                                              std::string_view dimension) {
  std::string key;
  key.reserve(processKey.size() + kind.size() + dimension.size() + 2);
  key.append(processKey).append("|").append(kind).append("|").append(dimension);
  return key;
}

ReAlertDecision AcknowledgmentStore::evaluate(const std::optional<AcknowledgmentRecord>& record,
                                              double currentMagnitude, std::uint64_t processStartAbsTime, Date now) {
  if (!record) return ReAlertDecision::notAcknowledged();
  if (processStartAbsTime != record->processStartAbsTime) {
    return ReAlertDecision::realert(ReAlertDecision::Reason::newInstance);
  }
  if (record->snoozeUntil && now >= *record->snoozeUntil) {
    return ReAlertDecision::realert(ReAlertDecision::Reason::snoozeExpired);
  }
  // Example: acknowledged at 40 with multiplier 1.5, a magnitude of 60 still suppresses and 60.1
  // re-alerts; a NaN magnitude makes this comparison false.
  if (currentMagnitude > record->acknowledgedMagnitude * record->envelopeMultiplier) {
    return ReAlertDecision::realert(ReAlertDecision::Reason::materiallyWorse);
  }
  return ReAlertDecision::suppress();
}

void AcknowledgmentStore::loadIfNeeded() {
  std::lock_guard lock(mutex_);
  if (loaded_) return;
  // Set before reading, so a missing or undecodable file is not read again on a later call.
  loaded_ = true;
  try {
    snapshot_ = Snapshot::fromJson(json::parse(readFile(fileURL_, kMaxFileBytes)));
  } catch (const FileReadError& error) {
    // A missing file is the normal first run and leaves the empty store as it is; any other read
    // failure sets the file aside just like a decode failure.
    if (error.kind != FileReadFailure::notFound) unreadableFile_.keepAside(fileURL_, clock_.now());
  } catch (const JsonError&) {
    unreadableFile_.keepAside(fileURL_, clock_.now());
  }
}

void AcknowledgmentStore::save() {
  std::lock_guard lock(mutex_);
  saveLocked();
}

void AcknowledgmentStore::saveLocked() {
  try {
    // Runs before every write so that a file set aside as unreadable is copied before being
    // overwritten; if this throws, the write below is skipped.
    unreadableFile_.keepBeforeReplacing(fileURL_, clock_.now());
    writeFileAtomically(fileURL_, json::dump(snapshot_.toJson()), 0600);
  } catch (const std::exception&) {
    // Dropped on purpose: memory stays authoritative and the next change saves again.
  }
}

bool AcknowledgmentStore::store(const std::string& key, const AcknowledgmentRecord& record) {
  // Checked before taking the lock, so a refused record neither touches memory nor triggers a
  // save.
  if (!record.isFinite() || !unicode::isValidUtf8(key)) return false;
  std::lock_guard lock(mutex_);
  snapshot_.records.insert_or_assign(key, record);
  saveLocked();
  return true;
}

bool AcknowledgmentStore::acknowledge(const std::string& key, double magnitude, double envelopeMultiplier,
                                      std::uint64_t processStartAbsTime, Date at) {
  return store(key, AcknowledgmentRecord{magnitude, envelopeMultiplier, at, std::nullopt, processStartAbsTime});
}

bool AcknowledgmentStore::snooze(const std::string& key, Date until, double magnitude, double envelopeMultiplier,
                                 std::uint64_t processStartAbsTime, Date at) {
  return store(key, AcknowledgmentRecord{magnitude, envelopeMultiplier, at, until, processStartAbsTime});
}

std::optional<AcknowledgmentRecord> AcknowledgmentStore::record(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto it = snapshot_.records.find(std::string(key));
  if (it == snapshot_.records.end()) return std::nullopt;
  return it->second;
}

void AcknowledgmentStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  const auto it = snapshot_.records.find(std::string(key));
  if (it != snapshot_.records.end()) snapshot_.records.erase(it);
  saveLocked();
}

std::size_t AcknowledgmentStore::count() const {
  std::lock_guard lock(mutex_);
  return snapshot_.records.size();
}

ReAlertDecision AcknowledgmentStore::decide(std::string_view key, double currentMagnitude,
                                            std::uint64_t processStartAbsTime, Date now) {
  std::lock_guard lock(mutex_);
  const auto it = snapshot_.records.find(std::string(key));
  if (it == snapshot_.records.end()) return ReAlertDecision::notAcknowledged();
  // The found record is passed in, so evaluate's notAcknowledged branch is never reached from
  // here; that case returns at the lookup above.
  const auto decision = evaluate(it->second, currentMagnitude, processStartAbsTime, now);
  if (decision.isRealert()) {
    snapshot_.records.erase(it);
    saveLocked();
  }
  return decision;
}

AcknowledgmentStore::Snapshot AcknowledgmentStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

}  // namespace quelvaris
