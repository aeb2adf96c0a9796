#include "Journal/AnomalyJournal.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "Foundation/FileIO.h"
#include "Foundation/Json.h"
#include "Foundation/Unicode.h"

namespace quelvaris {
namespace {

// The tolerant reading of a journal document whose top level is an object: a bad "schemaVersion" becomes 1, a bad
// "entries" becomes the empty list, and an element that does not decode is skipped while the others keep their
// order. Entries are decoded as the text is read and only the first `capacity` are kept, so memory follows what
// is kept rather than the file's size. Nullopt when the top level is not an object; throws JsonError when the
// text is not JSON.
std::optional<AnomalyJournal::Snapshot> readSnapshot(std::string_view text, std::size_t capacity) {
  AnomalyJournal::Snapshot snapshot;
  const Json document = json::parse(text, json::StreamedArray{"entries"}, [&](Json&& element) {
    if (snapshot.entries.size() >= capacity || !JournalEntry::hasRequiredKeys(element)) return;
    try {
      snapshot.entries.push_back(JournalEntry::fromJson(element));
    } catch (const JsonError&) {
      // Only this element is lost.
    }
  });
  if (!document.is_object()) return std::nullopt;
  if (const Json* version = json::member(document, "schemaVersion")) {
    if (const auto number = json::exactInteger<std::int64_t>(*version)) snapshot.schemaVersion = *number;
  }
  return snapshot;
}

void repairText(std::string& text) {
  if (!unicode::isValidUtf8(text)) text = unicode::repairUtf8(text);
}

}  // namespace

AnomalyJournal::AnomalyJournal(std::filesystem::path fileURL, std::int64_t maxEntries, const Clock& clock)
    : fileURL_(std::move(fileURL)), clock_(clock), maxEntries_(std::max<std::int64_t>(1, maxEntries)) {}

std::int64_t AnomalyJournal::maxEntries() const {
  std::lock_guard lock(mutex_);
  return maxEntries_;
}

void AnomalyJournal::setMaxEntries(std::int64_t maxEntries) {
  std::lock_guard lock(mutex_);
  maxEntries_ = std::max<std::int64_t>(1, maxEntries);
  if (std::cmp_greater(snapshot_.entries.size(), maxEntries_)) {
    trimLocked();
    saveLocked();
  }
}

void AnomalyJournal::loadIfNeeded() {
  std::lock_guard lock(mutex_);
  if (loaded_) return;
  // Set before touching the file: whatever happens below, this object never tries again.
  loaded_ = true;

  std::optional<Snapshot> decoded;
  bool missing = false;
  try {
    decoded = readSnapshot(readFile(fileURL_, maxFileBytes), static_cast<std::size_t>(maxEntries_));
  } catch (const FileReadError& error) {
    missing = error.kind == FileReadFailure::notFound;
  } catch (const JsonError&) {
    // Not JSON: handled below like any other undecodable file.
  }
  if (!decoded) {
    // A missing file is an empty journal; one that exists but cannot be used would be lost at the next save.
    if (!missing) unreadableFile_.keepAside(fileURL_, clock_.now());
    return;
  }
  // Replaces memory whole: entries recorded before the load are gone.
  snapshot_ = std::move(*decoded);
  trimLocked();
}

void AnomalyJournal::save() {
  std::lock_guard lock(mutex_);
  saveLocked();
}

void AnomalyJournal::record(JournalEntry entry) {
  std::lock_guard lock(mutex_);
  // JSON has no form for a non-finite time; keeping such an entry would make every later save fail.
  if (!std::isfinite(entry.detectedAt.secondsSinceReferenceDate) ||
      !std::isfinite(entry.resolvedAt.secondsSinceReferenceDate)) {
    return;
  }
  // Likewise for text that is not UTF-8: repaired here so the file can always be written.
  repairText(entry.processName);
  if (entry.bundleID) repairText(*entry.bundleID);
  repairText(entry.kind);
  repairText(entry.summary);
  repairText(entry.action);

  snapshot_.entries.insert(snapshot_.entries.begin(), std::move(entry));
  trimLocked();
  saveLocked();
}

std::vector<JournalEntry> AnomalyJournal::recent(std::optional<std::int64_t> limit) const {
  std::lock_guard lock(mutex_);
  std::int64_t wanted = std::max<std::int64_t>(0, limit.value_or(maxEntries_));
  auto count = std::min(snapshot_.entries.size(), static_cast<std::size_t>(wanted));
  return {snapshot_.entries.begin(), snapshot_.entries.begin() + static_cast<std::ptrdiff_t>(count)};
}

void AnomalyJournal::clear() {
  std::lock_guard lock(mutex_);
  snapshot_.entries.clear();
  saveLocked();
}

AnomalyJournal::Snapshot AnomalyJournal::snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

void AnomalyJournal::saveLocked() {
  std::string bytes;
  try {
    OrderedJson document;
    document["schemaVersion"] = snapshot_.schemaVersion;
    OrderedJson& entries = document["entries"] = OrderedJson::array();
    for (const auto& entry : snapshot_.entries) entries.push_back(entry.toJson());
    bytes = json::dump(document);
  } catch (const JsonError&) {
    // Nothing is written; the file keeps its previous content.
    return;
  }
  try {
    unreadableFile_.keepBeforeReplacing(fileURL_, clock_.now());
  } catch (const std::runtime_error&) {
    // A file that was never read and cannot be kept is left exactly as it is, its permissions too.
    return;
  }
  try {
    writeFileAtomically(fileURL_, bytes, 0600);
  } catch (const std::system_error&) {
    // The old file stays whole; the permission fix below still runs on it.
  }
  std::error_code ignored;
  std::filesystem::permissions(fileURL_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               ignored);
}

void AnomalyJournal::trimLocked() {
  if (std::cmp_greater(snapshot_.entries.size(), maxEntries_)) {
    snapshot_.entries.erase(snapshot_.entries.begin() + static_cast<std::ptrdiff_t>(maxEntries_),
                            snapshot_.entries.end());
  }
}

}  // namespace quelvaris
