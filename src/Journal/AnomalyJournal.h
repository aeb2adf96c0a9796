#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "Foundation/Clock.h"
#include "Foundation/FileIO.h"
#include "Journal/JournalEntry.h"

namespace quelvaris {

// The capped, newest-first list of finished anomaly episodes, kept in one JSON file. One object per file; its
// operations run one at a time. The file is loaded at most once, on request, and rewritten whole after every change.
// No operation reports a failure: file-system and coding errors are absorbed where they happen.
class AnomalyJournal {
 public:
  // The persisted content: schema version and entries, newest first.
  struct Snapshot {
    std::int64_t schemaVersion = 1;
    std::vector<JournalEntry> entries;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };

  // A capacity the host may pass at creation.
  static constexpr std::int64_t defaultMaxEntries = 1000;
  // A journal file larger than this is never read into memory.
  static constexpr std::uintmax_t maxFileBytes = 134'217'728;

  // Touches no file. A capacity below 1 becomes 1. `clock` dates the copy kept of a file that cannot be read.
  AnomalyJournal(std::filesystem::path fileURL, std::int64_t maxEntries,
                 const Clock& clock = SystemClock::shared());

  AnomalyJournal(const AnomalyJournal&) = delete;
  AnomalyJournal& operator=(const AnomalyJournal&) = delete;

  const std::filesystem::path& fileURL() const { return fileURL_; }
  std::int64_t maxEntries() const;

  // Sets the capacity (at least 1). When more entries are held, drops the oldest and saves; otherwise saves nothing.
  void setMaxEntries(std::int64_t maxEntries);

  // The one-time load: the first call reads the file (unless it is over maxFileBytes) and, when its top level
  // decodes, replaces memory with it, skipping entries that do not decode and keeping the newest maxEntries.
  // Every later call does nothing, whatever the first one found. A file that exists but cannot be read or decoded
  // is copied aside (see keepUnreadableCopy) so the next save does not destroy it; while no copy can be made, every
  // save leaves the file as it is. Saves nothing.
  void loadIfNeeded();

  // Writes memory to the file atomically with mode 0600, creating missing folders. When memory cannot be encoded
  // nothing is written.
  void save();

  // Puts `entry` at the front, drops the oldest beyond the capacity, then saves. Before a load this replaces the
  // file's content with memory alone, so the host loads first. An entry whose times are not finite is refused
  // (nothing changes) because it could never be written; invalid UTF-8 in its texts is replaced by U+FFFD.
  void record(JournalEntry entry);

  // The first `limit` entries, newest first; all held entries up to maxEntries when `limit` is absent, none when it
  // is negative. Neither loads nor saves.
  std::vector<JournalEntry> recent(std::optional<std::int64_t> limit = std::nullopt) const;

  // Removes every entry (the schema version stays), then saves.
  void clear();

  // A copy of what memory holds.
  Snapshot snapshot() const;

 private:
  void saveLocked();
  void trimLocked();

  const std::filesystem::path fileURL_;
  const Clock& clock_;
  mutable std::mutex mutex_;
  Snapshot snapshot_;
  bool loaded_ = false;
  std::int64_t maxEntries_;
  UnreadableStoreFile unreadableFile_;
};

}  // namespace quelvaris
