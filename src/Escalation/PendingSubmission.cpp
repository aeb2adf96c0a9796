/*
 * Converts a pending submission to and from JSON so a host can persist it and resume it later. The
 * key is written as UUID text, the payload in its own form, and acceptedID only when set. fromJson
 * rejects a missing or malformed key or payload with JsonError.
 */
#include "Escalation/PendingSubmission.h"

#include "Foundation/Json.h"

namespace quelvaris {

PendingSubmission::PendingSubmission(TriagePayload payload)
    : idempotencyKey(UUID::random()), payload(std::move(payload)) {}

OrderedJson PendingSubmission::toJson() const {
  OrderedJson json = OrderedJson::object();
  json["idempotencyKey"] = idempotencyKey.uuidString();
  json["payload"] = payload.toJson();
  // Leaving the member out when unset lets fromJson read it back as an absent acceptedID.
  if (acceptedID) json["acceptedID"] = *acceptedID;
  return json;
}

PendingSubmission PendingSubmission::fromJson(const Json& json) {
  auto key = UUID::parse(json::required<std::string>(json, "idempotencyKey"));
  if (!key) throw JsonError("pending submission: \"idempotencyKey\" is not a UUID");
  const Json* payload = json::member(json, "payload");
  if (payload == nullptr) throw JsonError("pending submission without \"payload\"");
  return PendingSubmission(*key, TriagePayload::fromJson(*payload), json::optional<std::int64_t>(json, "acceptedID"));
}

}  // namespace quelvaris
