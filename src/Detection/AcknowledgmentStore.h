#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Detection/AcknowledgmentRecord.h"
#include "Detection/ReAlertDecision.h"
#include "Foundation/Clock.h"
#include "Foundation/Date.h"
#include "Foundation/FileIO.h"
#include "Foundation/Unicode.h"

namespace quelvaris {

// The user's acknowledgments and snoozes, keyed by condition key, kept in memory and in one private JSON file, and
// the rule that decides whether a later detection of an acknowledged condition alerts again.
//
// Every public operation takes the store's lock, so they run one at a time. The file is loaded at most once, by
// loadIfNeeded(), which the owner calls before anything else (no operation loads by itself); every change is saved
// at once. Save failures are dropped: memory stays authoritative until the next save succeeds. Nothing locks the
// file itself, so two stores on one file overwrite each other's saves (each save being atomic).
class AcknowledgmentStore {
 public:
  // Condition keys compare as canonically equivalent Unicode text.
  using Records = std::map<std::string, AcknowledgmentRecord, unicode::CanonicalLess>;

  struct Snapshot {
    // Written back as read; never compared with anything.
    std::int64_t schemaVersion = 1;
    Records records;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;

    // {"schemaVersion":..,"records":{key: record}}. Throws JsonError (never for a snapshot the store holds).
    OrderedJson toJson() const;
    // Missing keys and nulls take their defaults (1, no records); a wrong type anywhere, even in one record, fails
    // the whole document with JsonError.
    static Snapshot fromJson(const Json& json);
  };

  // The largest file the store reads; a larger one is treated as undecodable.
  static constexpr std::size_t kMaxFileBytes = 64 * 1024 * 1024;

  // An empty store (schema version 1, no records), not loaded; reads nothing. `clock` dates the copy kept of an
  // undecodable file and must outlive the store.
  explicit AcknowledgmentStore(std::filesystem::path fileURL, const Clock& clock = SystemClock::shared());

  // processKey + "|" + kind + "|" + dimension; a "|" inside a part is not escaped.
  static std::string conditionKey(std::string_view processKey, std::string_view kind, std::string_view dimension);

  // The first rule that applies decides: no record -> notAcknowledged; another process instance ->
  // realert(newInstance); a snooze that has ended (now >= snoozeUntil) -> realert(snoozeExpired); a magnitude
  // strictly above acknowledgedMagnitude x envelopeMultiplier -> realert(materiallyWorse); else suppress. A running
  // snooze does not hide a material worsening; a magnitude that is not a number never counts as worse.
  static ReAlertDecision evaluate(const std::optional<AcknowledgmentRecord>& record, double currentMagnitude,
                                  std::uint64_t processStartAbsTime, Date now);

  const std::filesystem::path& fileURL() const { return fileURL_; }

  // The one-time load: the first call marks the store loaded, then reads and decodes the file; a decoded snapshot
  // replaces memory entirely. A missing file changes nothing. A file that exists but cannot be read or decoded
  // changes nothing either, and a copy of it is kept beside it ("<name>.unreadable-<unix seconds>") so the next save
  // does not destroy it; while no copy can be made, every save fails and the file stays. Later calls do nothing.
  void loadIfNeeded();

  // Writes the snapshot atomically (mode 0600), creating missing folders; failures are ignored.
  void save();

  // Replaces the key's record with a plain acknowledgment made `at`, then saves. Refuses (returns false, changes
  // nothing) a non-finite number or a key that is not valid UTF-8, since such a record could never be saved.
  bool acknowledge(const std::string& key, double magnitude, double envelopeMultiplier,
                   std::uint64_t processStartAbsTime, Date at);

  // Like acknowledge, with a snooze that ends at `until`.
  bool snooze(const std::string& key, Date until, double magnitude, double envelopeMultiplier,
              std::uint64_t processStartAbsTime, Date at);

  // The key's record, or nullopt.
  std::optional<AcknowledgmentRecord> record(std::string_view key) const;

  // Deletes the key's record if any, then saves (also when there was none).
  void remove(std::string_view key);

  std::size_t count() const;

  // evaluate() on the key's record. A realert removes the record and saves, so the condition alerts normally until
  // it is acknowledged again; suppress and notAcknowledged write nothing.
  ReAlertDecision decide(std::string_view key, double currentMagnitude, std::uint64_t processStartAbsTime, Date now);

  // A copy of what memory holds.
  Snapshot snapshot() const;

 private:
  bool store(const std::string& key, const AcknowledgmentRecord& record);
  void saveLocked();

  const std::filesystem::path fileURL_;
  const Clock& clock_;
  mutable std::mutex mutex_;
  Snapshot snapshot_;
  bool loaded_ = false;
  UnreadableStoreFile unreadableFile_;
};

}  // namespace quelvaris
