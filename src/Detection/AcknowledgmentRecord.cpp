/*
 * Checks, writes and reads one acknowledgment record; toJson refuses non-finite numbers, so
 * callers test isFinite first to learn whether a record can be saved at all.
 */
#include "Detection/AcknowledgmentRecord.h"

#include <cmath>

#include "Foundation/Json.h"

namespace quelvaris {
// processStartAbsTime is an integer and cannot be non-finite, so only the doubles are checked, and
// snoozeUntil only when it is present.
bool AcknowledgmentRecord::isFinite() const {
  return std::isfinite(acknowledgedMagnitude) && std::isfinite(envelopeMultiplier) &&
         std::isfinite(ackedAt.secondsSinceReferenceDate) &&
         (!snoozeUntil || std::isfinite(snoozeUntil->secondsSinceReferenceDate));
}

OrderedJson AcknowledgmentRecord::toJson() const {
  OrderedJson json = OrderedJson::object();
  json["acknowledgedMagnitude"] = json::finite(acknowledgedMagnitude, "acknowledgedMagnitude");
  json["envelopeMultiplier"] = json::finite(envelopeMultiplier, "envelopeMultiplier");
  json["ackedAt"] = json::finite(ackedAt.secondsSinceReferenceDate, "ackedAt");
  if (snoozeUntil) json["snoozeUntil"] = json::finite(snoozeUntil->secondsSinceReferenceDate, "snoozeUntil");
  json["processStartAbsTime"] = processStartAbsTime;
  return json;
}

// Starts from the defaults and overwrites only the keys that are present and non-null, so {}
// yields magnitude 0, multiplier 1.5, ackedAt in the distant past, no snooze and start time 0.
AcknowledgmentRecord AcknowledgmentRecord::fromJson(const Json& json) {
  AcknowledgmentRecord record;
  if (auto value = json::optionalFinite(json, "acknowledgedMagnitude")) record.acknowledgedMagnitude = *value;
  if (auto value = json::optionalFinite(json, "envelopeMultiplier")) record.envelopeMultiplier = *value;
  if (auto value = json::optionalFinite(json, "ackedAt")) record.ackedAt = Date{*value};
  if (auto value = json::optionalFinite(json, "snoozeUntil")) record.snoozeUntil = Date{*value};
  if (auto value = json::optional<std::uint64_t>(json, "processStartAbsTime")) record.processStartAbsTime = *value;
  return record;
}

}  // namespace quelvaris
