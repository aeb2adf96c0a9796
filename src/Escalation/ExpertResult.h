#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/JsonFwd.h"

namespace quelvaris {

// A remote expert's answer about one escalated anomaly: what the process is, why it is probably busy, whether that
// is normal, what to do and how safe that is, with cited sources. Texts are kept exactly as received (no trimming,
// no length limit) and the tier is not range-checked.
//
// Two JSON forms: the backend's snake-case wire form (read from a poll answer; written only to hand the same
// shape on) and the camel-case disk form that local stores embed. They differ in how they treat "evidence": the
// wire form reads a missing or null list as empty, the disk form requires it.
struct ExpertResult {
  // One cited source.
  struct Evidence {
    // Where the source lives, as received; never parsed as an address.
    std::string url;
    // What the source says.
    std::string note;

    friend bool operator==(const Evidence&, const Evidence&) = default;
  };

  std::optional<std::string> whatItIs;
  std::optional<std::string> whyItsProbablyHot;
  std::optional<std::string> isThisNormal;
  std::optional<std::string> suggestedAction;
  std::optional<std::int64_t> actionSafetyTier;
  // In the order the expert gave them; may be empty.
  std::vector<Evidence> evidence;
  std::optional<std::string> note;

  // Disk form: the fields' own names; absent fields are left out (never null), "evidence" is always written.
  OrderedJson toJson() const;
  // Disk form: "evidence" is required (missing or null is an error); every other key may be missing or null.
  // Unknown keys are ignored. Throws JsonError on any missing required key or wrong type.
  static ExpertResult fromJson(const Json& json);

  // Wire form: "what_it_is", "why_its_probably_hot", "is_this_normal", "suggested_action",
  // "action_safety_tier", "evidence", "note"; absent fields are left out, "evidence" is always written.
  OrderedJson toWireJson() const;
  // Wire form: every key may be missing or null, a missing or null "evidence" gives an empty list; a present key
  // must have its type ("action_safety_tier" a JSON integer in the signed 64-bit range). Unknown keys are ignored.
  // Throws JsonError.
  static ExpertResult fromWireJson(const Json& json);

  friend bool operator==(const ExpertResult&, const ExpertResult&) = default;
};

}  // namespace quelvaris
