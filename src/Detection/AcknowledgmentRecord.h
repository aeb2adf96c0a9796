#pragma once

#include <cstdint>
#include <optional>

#include "Foundation/Date.h"
#include "Foundation/JsonFwd.h"

namespace quelvaris {

// What the user accepted about one condition, and until when: the magnitude at the moment of the acknowledgment
// or snooze, how far above it the condition may go, and which process instance it was.
struct AcknowledgmentRecord {
  // In the caller's unit.
  double acknowledgedMagnitude = 0;
  // The condition counts as materially worse above acknowledgedMagnitude x envelopeMultiplier.
  double envelopeMultiplier = 1.5;
  Date ackedAt = Date::distantPast();
  // End of a snooze; absent for a plain acknowledgment.
  std::optional<Date> snoozeUntil;
  // ProcessIdentity::startAbsTime of the acknowledged instance.
  std::uint64_t processStartAbsTime = 0;

  friend bool operator==(const AcknowledgmentRecord&, const AcknowledgmentRecord&) = default;

  // True when every number in the record is finite, so the record can be written to JSON.
  bool isFinite() const;

  // JSON form: every field by name, "snoozeUntil" only when present. Throws JsonError for a non-finite number.
  OrderedJson toJson() const;
  // Tolerant of missing keys and nulls (they take the defaults above); a value of the wrong JSON type, a negative
  // or fractional start time, or a number too large for a double throws JsonError.
  static AcknowledgmentRecord fromJson(const Json& json);
};

}  // namespace quelvaris
