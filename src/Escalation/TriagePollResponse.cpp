/*
 * Reads one poll answer: "status" is required, and a present "result" must be an object parsed by
 * ExpertResult::fromWireJson, else JsonError.
 */
#include "Escalation/TriagePollResponse.h"

#include "Foundation/Json.h"

namespace quelvaris {

TriagePollResponse TriagePollResponse::fromJson(const Json& json) {
  TriagePollResponse response;
  response.status = json::required<std::string>(json, "status");
  if (const Json* result = json::member(json, "result")) {
    if (!result->is_object()) throw JsonError("result: expected an object");
    response.result = ExpertResult::fromWireJson(*result);
  }
  return response;
}

}  // namespace quelvaris
