#pragma once

#include <cstdint>
#include <optional>

#include "Escalation/TriagePayload.h"
#include "Foundation/JsonFwd.h"
#include "Foundation/UUID.h"

namespace quelvaris {

// The record of one submission to the expert service, for a host that wants to resume it: the idempotency key it
// was (or will be) sent under, its payload and, once known, the id the service accepted it under.
struct PendingSubmission {
  UUID idempotencyKey;
  TriagePayload payload;
  std::optional<std::int64_t> acceptedID;

  // A submission of `payload` under a fresh random key, not yet accepted.
  explicit PendingSubmission(TriagePayload payload);
  PendingSubmission(UUID idempotencyKey, TriagePayload payload, std::optional<std::int64_t> acceptedID)
      : idempotencyKey(idempotencyKey), payload(std::move(payload)), acceptedID(acceptedID) {}

  // {"idempotencyKey": UUID text, "payload": the payload's own snake-case JSON, "acceptedID": integer (only when
  // present)}. Throws JsonError for a non-finite curve value.
  OrderedJson toJson() const;
  // "idempotencyKey" and "payload" required; "acceptedID" optional (missing or null = absent) and a JSON integer
  // in the signed 64-bit range. Throws JsonError.
  static PendingSubmission fromJson(const Json& json);

  friend bool operator==(const PendingSubmission&, const PendingSubmission&) = default;
};

}  // namespace quelvaris
