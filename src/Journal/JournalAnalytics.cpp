/*
 * Builds an AnomalyDigest from journal entries. digest first filters the entries by the range's
 * window, then derives each list from that same list of pointers. Texts group under their NFC form
 * through groupBy, which keeps groups in order of first appearance; sortByCountThenText then
 * orders them by count descending, key ascending. Times are compared through timeKey, so a NaN
 * time from a damaged journal sorts last in newest-first order instead of breaking the sort.
 */
#include "Journal/JournalAnalytics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Detection/Anomaly.h"
#include "Foundation/Unicode.h"
#include "Journal/CalendarDay.h"

namespace quelvaris::JournalAnalytics {
namespace {

using EntryList = std::vector<const JournalEntry*>;

// The form under which texts group and sort: NFC, whose UTF-8 bytes order like the Unicode scalar values.
// ASCII, by far the common case, is its own normal form.
std::string normalized(std::string_view text) {
  // Only a byte at or above 0x80 triggers the costlier normalisation.
  bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? std::string(text) : unicode::nfc(text);
}

// Entries that share a text under canonical equivalence, in the order they were given.
struct Group {
  // Rows show this spelling, taken from the group's earliest member, even when later members use
  // another equivalent form.
  std::string text;  // the text as first seen
  std::string key;   // its normalised form
  EntryList members;
  std::int64_t count() const { return static_cast<std::int64_t>(members.size()); }
};

// Groups `entries` by `textOf(entry)`; the groups come in order of first appearance.
template <class TextOf>
std::vector<Group> groupBy(const EntryList& entries, TextOf textOf) {
  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> indexOfKey;
  for (const JournalEntry* entry : entries) {
    std::string text = textOf(*entry);
    std::string key = normalized(text);
    // try_emplace inserts only for a new key, mapping it to the index the group is about to get.
    // An existing key returns its earlier slot, so canonically equal texts join the first group.
    auto [slot, inserted] = indexOfKey.try_emplace(key, groups.size());
    if (inserted) groups.push_back(Group{std::move(text), std::move(key), {}});
    groups[slot->second].members.push_back(entry);
  }
  return groups;
}

// Largest groups first, then by text ascending.
void sortByCountThenText(std::vector<Group>& groups) {
  // Keys are unique within one groupBy result, so this comparison decides every pair and the
  // result never depends on input order.
  std::ranges::stable_sort(groups, [](const Group& a, const Group& b) {
    if (a.count() != b.count()) return a.count() > b.count();
    return a.key < b.key;
  });
}

// A time as a sort key: NaN sorts as the earliest possible time, so every comparison stays a strict weak order.
double timeKey(Date date) {
  double seconds = date.secondsSinceReferenceDate;
  return std::isnan(seconds) ? -std::numeric_limits<double>::infinity() : seconds;
}

// The earliest (or latest) of the dates, ignoring NaN unless every date is NaN.
template <class Better>
Date extreme(const EntryList& entries, Date JournalEntry::*field, Better better) {
  // Starts from the first entry, so the list must be non-empty; makeHistory passes a group, which
  // always has a member.
  Date result = entries.front()->*field;
  for (const JournalEntry* entry : entries) {
    Date value = entry->*field;
    // A NaN result is replaced by any value. Example with less over NaN, 5, 3: the result stays
    // NaN, becomes 5, then becomes 3.
    if (std::isnan(result.secondsSinceReferenceDate) || better(value, result)) result = value;
  }
  return result;
}

bool isSelfResolved(const JournalEntry& entry) {
  return std::ranges::find(selfResolvedKinds, entry.resolution) != selfResolvedKinds.end();
}

double selfResolvedShare(const EntryList& entries) {
  if (entries.empty()) return 0;
  auto selfResolved = std::ranges::count_if(entries, [](const JournalEntry* entry) { return isSelfResolved(*entry); });
  // Example: 3 self-resolved out of 4 gives 0.75. The empty check above avoids 0/0.
  return static_cast<double>(selfResolved) / static_cast<double>(entries.size());
}

// The plain label of a known kind; an unknown kind string with its underscores turned into spaces.
std::string typeLabel(const std::string& kind) {
  if (auto known = Anomaly::kindFromRawValue(kind)) return std::string(Anomaly::plainLabel(*known));
  std::string label = kind;
  // Example: "disk_thrash" reads "disk thrash", so it shares a type row with an unknown kind
  // spelled "disk thrash".
  std::ranges::replace(label, '_', ' ');
  return label;
}

std::string processKey(const JournalEntry& entry) {
  // The prefixes keep a bundle ID from ever matching a process name with the same text.
  if (entry.bundleID && !entry.bundleID->empty()) return "bundle:" + *entry.bundleID;
  return "name:" + entry.processName;
}

EntryList entriesInRange(std::span<const JournalEntry> entries, HistoryRange range, Date now) {
  EntryList kept;
  kept.reserve(entries.size());
  std::optional<double> window = history_range::window(range);
  // Example: week with now at t gives a cutoff of t − 604,800, and an entry resolved exactly at
  // the cutoff is kept.
  Date cutoff = window ? now.addingSeconds(-*window) : Date{};
  for (const auto& entry : entries) {
    if (!window || entry.resolvedAt >= cutoff) kept.push_back(&entry);
  }
  return kept;
}

std::vector<AnomalyDigest::KindCount> countByKind(const EntryList& entries) {
  auto groups = groupBy(entries, [](const JournalEntry& entry) { return entry.kind; });
  sortByCountThenText(groups);
  std::vector<AnomalyDigest::KindCount> rows;
  for (auto& group : groups) rows.push_back({std::move(group.text), group.count()});
  return rows;
}

std::vector<AnomalyDigest::TypeCount> countByType(const EntryList& entries) {
  auto groups = groupBy(entries, [](const JournalEntry& entry) { return typeLabel(entry.kind); });
  sortByCountThenText(groups);
  std::vector<AnomalyDigest::TypeCount> rows;
  for (auto& group : groups) {
    // Picks the member kind with the smallest NFC form. On a tie the earliest member stays, since
    // only a strictly smaller key replaces it; groups are never empty, so representative is set
    // before it is dereferenced.
    const std::string* representative = nullptr;
    std::string representativeKey;
    for (const JournalEntry* entry : group.members) {
      std::string key = normalized(entry->kind);
      if (representative == nullptr || key < representativeKey) {
        representative = &entry->kind;
        representativeKey = std::move(key);
      }
    }
    rows.push_back({std::move(group.text), group.count(), *representative});
  }
  return rows;
}

std::vector<AnomalyDigest::ResolutionCount> countByResolution(const EntryList& entries) {
  std::array<std::int64_t, anomaly_resolution::allCases.size()> counts{};
  for (const JournalEntry* entry : entries) ++counts[static_cast<std::size_t>(entry->resolution)];
  std::vector<AnomalyDigest::ResolutionCount> rows;
  for (auto resolution : anomaly_resolution::allCases) {
    auto count = counts[static_cast<std::size_t>(resolution)];
    if (count > 0) rows.push_back({resolution, count});
  }
  return rows;
}

std::vector<AnomalyDigest::DayCount> countPerDay(const EntryList& entries, const Calendar& calendar) {
  std::map<double, std::int64_t> counts;  // start of day -> episodes, ascending
  for (const JournalEntry* entry : entries) {
    // Out-of-range and NaN dates are left out of perDay but still count in total, so perDay can
    // sum to less than total.
    if (!hasCalendarDay(entry->resolvedAt)) continue;
    // Keyed by the raw seconds of each day's start, so the map iterates days in ascending order.
    ++counts[calendar.startOfDay(entry->resolvedAt).secondsSinceReferenceDate];
  }
  std::vector<AnomalyDigest::DayCount> rows;
  for (auto [day, count] : counts) rows.push_back({Date{day}, count});
  return rows;
}

ProcessHistory makeHistory(Group& group) {
  EntryList episodes = group.members;
  // Newest resolution first. The sort is stable, so episodes resolved at the same moment keep
  // their journal order.
  std::ranges::stable_sort(episodes, [](const JournalEntry* a, const JournalEntry* b) {
    return timeKey(a->resolvedAt) > timeKey(b->resolvedAt);
  });
  // Grouping the newest-first list makes each kind's shown spelling the one from its most recent
  // episode.
  auto kindGroups = groupBy(episodes, [](const JournalEntry& entry) { return entry.kind; });
  sortByCountThenText(kindGroups);

  ProcessHistory history;
  history.id = std::move(group.text);
  // Name and bundle ID come from the most recent episode, so a renamed process shows its latest
  // name.
  history.displayName = episodes.front()->processName;
  history.bundleID = episodes.front()->bundleID;
  for (const JournalEntry* episode : episodes) history.episodes.push_back(*episode);
  history.count = static_cast<std::int64_t>(episodes.size());
  history.firstDetectedAt = extreme(episodes, &JournalEntry::detectedAt, std::less<Date>());
  history.lastResolvedAt = extreme(episodes, &JournalEntry::resolvedAt, std::greater<Date>());
  for (auto& kindGroup : kindGroups) history.kinds.push_back(std::move(kindGroup.text));
  history.selfResolvedRate = selfResolvedShare(episodes);
  return history;
}

std::vector<ProcessHistory> processHistories(const EntryList& entries) {
  auto groups = groupBy(entries, processKey);
  std::vector<std::pair<std::string, ProcessHistory>> keyed;  // normalised key, history
  for (auto& group : groups) {
    std::string key = group.key;
    keyed.emplace_back(std::move(key), makeHistory(group));
  }
  // Histories equal in count and latest resolution are ordered by key, so the digest is fully determined.
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) {
    if (a.second.count != b.second.count) return a.second.count > b.second.count;
    double aLast = timeKey(a.second.lastResolvedAt), bLast = timeKey(b.second.lastResolvedAt);
    if (aLast != bLast) return aLast > bLast;
    return a.first < b.first;
  });
  std::vector<ProcessHistory> histories;
  for (auto& [key, history] : keyed) histories.push_back(std::move(history));
  return histories;
}

}  // namespace

AnomalyDigest digest(std::span<const JournalEntry> entries, HistoryRange range, Date now, const Calendar& calendar) {
  EntryList kept = entriesInRange(entries, range, now);
  AnomalyDigest digest;
  digest.range = range;
  digest.total = static_cast<std::int64_t>(kept.size());
  digest.selfResolvedRate = selfResolvedShare(kept);
  digest.byKind = countByKind(kept);
  digest.byType = countByType(kept);
  digest.byResolution = countByResolution(kept);
  digest.perDay = countPerDay(kept, calendar);
  digest.processes = processHistories(kept);
  // Counted from the histories, which merge episodes by bundle ID or, when there is none, by name.
  digest.distinctProcesses = static_cast<std::int64_t>(digest.processes.size());
  return digest;
}

}  // namespace quelvaris::JournalAnalytics
