/*
 * Converts one journal entry between its struct form and the journal file's JSON object, gives its
 * duration clamped at zero, and compares two entries. toJson writes the keys fromJson reads back,
 * with times as seconds since the reference date. hasRequiredKeys checks the same required key
 * list that fromJson reads, so a reader can skip non-entries before paying for a full decode.
 * Equality treats texts as equal under canonical equivalence, so the same text in different
 * Unicode normal forms still matches.
 */
#include "Journal/JournalEntry.h"

#include <cmath>

#include "Foundation/Json.h"
#include "Journal/CanonicalText.h"

namespace quelvaris {
namespace {

// Every key fromJson reads unconditionally; "bundleID" is left out because it may be absent. When
// a required field is added to fromJson, add its key here too, or hasRequiredKeys will admit
// objects that fromJson then rejects.
constexpr std::string_view kRequiredKeys[] = {"id",      "processName",   "kind",       "summary",    "action",
                                              "safetyTier", "judgedByModel", "detectedAt", "resolvedAt", "resolution"};

}  // namespace

double JournalEntry::duration() const {
  // Example: detected at 100 and resolved at 160 gives 60; resolved at 90 gives -10, which is
  // returned as 0.
  double seconds = resolvedAt.timeIntervalSince(detectedAt);
  // NaN fails the comparison too, so it also becomes 0.
  return seconds >= 0 ? seconds : 0;
}

OrderedJson JournalEntry::toJson() const {
  OrderedJson object;
  object["id"] = id.uuidString();
  object["processName"] = processName;
  // An absent bundle id writes no key at all, rather than null.
  if (bundleID) object["bundleID"] = *bundleID;
  object["kind"] = kind;
  object["summary"] = summary;
  object["action"] = action;
  object["safetyTier"] = safetyTier;
  object["judgedByModel"] = judgedByModel;
  // json::finite rejects infinite or NaN times with JsonError, naming the key.
  object["detectedAt"] = json::finite(detectedAt.secondsSinceReferenceDate, "detectedAt");
  object["resolvedAt"] = json::finite(resolvedAt.secondsSinceReferenceDate, "resolvedAt");
  // The resolution is stored as its text value, which fromJson turns back into the enum.
  object["resolution"] = anomaly_resolution::rawValue(resolution);
  return object;
}

JournalEntry JournalEntry::fromJson(const Json& object) {
  auto idText = json::required<std::string>(object, "id");
  // The id is read as a string first, so a non-string id fails in json::required and a string that
  // is not a UUID fails here.
  auto id = UUID::parse(idText);
  if (!id) throw JsonError("id is not a UUID");
  // The resolution is looked up directly because anomaly_resolution::fromJson takes the raw value;
  // its absence has to be checked here.
  const Json* resolution = json::member(object, "resolution");
  if (resolution == nullptr) throw JsonError("resolution is missing");
  return JournalEntry{
      .id = *id,
      .processName = json::required<std::string>(object, "processName"),
      .bundleID = json::optional<std::string>(object, "bundleID"),
      .kind = json::required<std::string>(object, "kind"),
      .summary = json::required<std::string>(object, "summary"),
      .action = json::required<std::string>(object, "action"),
      .safetyTier = json::required<std::int64_t>(object, "safetyTier"),
      .judgedByModel = json::required<bool>(object, "judgedByModel"),
      .detectedAt = Date{json::required<double>(object, "detectedAt")},
      .resolvedAt = Date{json::required<double>(object, "resolvedAt")},
      .resolution = anomaly_resolution::fromJson(*resolution),
  };
}

bool JournalEntry::hasRequiredKeys(const Json& value) {
  if (!value.is_object()) return false;
  for (const std::string_view key : kRequiredKeys) {
    const auto found = value.find(key);
    // A key holding null counts as missing, since no required field accepts null.
    if (found == value.end() || found->is_null()) return false;
  }
  return true;
}

bool operator==(const JournalEntry& a, const JournalEntry& b) {
  // Ids, times, tier, flag and resolution compare exactly; every text, including the optional
  // bundle id, goes through canonical_text::equal.
  return a.id == b.id && canonical_text::equal(a.processName, b.processName) &&
         canonical_text::equal(a.bundleID, b.bundleID) && canonical_text::equal(a.kind, b.kind) &&
         canonical_text::equal(a.summary, b.summary) && canonical_text::equal(a.action, b.action) &&
         a.safetyTier == b.safetyTier && a.judgedByModel == b.judgedByModel && a.detectedAt == b.detectedAt &&
         a.resolvedAt == b.resolvedAt && a.resolution == b.resolution;
}

}  // namespace quelvaris
