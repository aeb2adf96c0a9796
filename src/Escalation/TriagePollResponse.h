#pragma once

#include <optional>
#include <string>

#include "Escalation/ExpertResult.h"
#include "Foundation/JsonFwd.h"

namespace quelvaris {

// The triage service's answer to a poll: the request's status and, once the expert has answered, the result in
// its wire form.
struct TriagePollResponse {
  std::string status;
  std::optional<ExpertResult> result;

  // {"status": string (required), "result": wire-form object (may be missing or null)}; unknown keys are ignored.
  // Throws JsonError when the answer is not an object, "status" is missing or not a string, or "result" is
  // present and not a readable wire-form object: there is no partial answer.
  static TriagePollResponse fromJson(const Json& json);

  friend bool operator==(const TriagePollResponse&, const TriagePollResponse&) = default;
};

}  // namespace quelvaris
