/*
 * Talks to the remote triage service over HTTP. escalate() posts one payload and turns the 202
 * answer's "id" into Accepted, and awaitResult() repeatedly GETs that id until a finished result
 * arrives or the attempt budget is spent. Both first check the base URL, then add the bearer token
 * and send through ServerOverridePolicy::data with the injected transport and stop token. Each
 * reply's status is then mapped onto an EscalationError kind. The injected sleeper paces the
 * polling, and the stop token can cut a wait short.
 */
#include "Escalation/EscalationClient.h"

#include <cmath>
#include <limits>

#include "Escalation/TriagePollResponse.h"
#include "Foundation/CancellationError.h"
#include "Foundation/Json.h"
#include "Transport/BackendRequest.h"
#include "Transport/ServerOverridePolicy.h"

namespace quelvaris {
namespace {

constexpr const char* kTriagePath = "/api/v1/triage";

// The id of an acceptance body. A JSON integer is taken exactly (a double would round ids above 2^53); any
// other finite number in the signed 64-bit range is truncated toward zero. Anything else has no id.
std::optional<std::int64_t> acceptedID(const Json& value) {
  // Tested before the signed branch so an unsigned value is range-checked: 2^63 returns nullopt
  // instead of wrapping to a negative id.
  if (value.is_number_unsigned()) {
    auto id = value.get<std::uint64_t>();
    if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(id);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double number = value.get<double>();
    // -2^63 is representable and in range; 2^63 is the first value above the range.
    if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0) {
      return std::nullopt;
    }
    // Truncation toward zero, e.g. 41.9 gives 41 and -3.7 gives -3.
    return static_cast<std::int64_t>(std::trunc(number));
  }
  return std::nullopt;
}

// Turns the policy's transport error into the escalation error type, so a refused address reaches
// callers as insecureTransport; other exceptions pass through unchanged.
void requireSecureBaseURL(const std::string& baseURL) {
  try {
    ServerOverridePolicy::assertSecureTransport(baseURL);
  } catch (const ServerOverridePolicy::TransportError&) {
    throw EscalationError(EscalationError::Kind::insecureTransport);
  }
}

}  // namespace

EscalationClient::EscalationClient(std::string baseURL, std::string bearerToken, std::shared_ptr<SendLog> sendLog,
                                   HttpTransport& transport, Sleeper& sleeper)
    : baseURL_(std::move(baseURL)),
      bearerToken_(std::move(bearerToken)),
      sendLog_(std::move(sendLog)),
      transport_(&transport),
      sleeper_(&sleeper) {}

EscalationClient::Accepted EscalationClient::escalate(const TriagePayload& payload, const UUID& idempotencyKey,
                                                      std::stop_token stop) const {
  requireSecureBaseURL(baseURL_);
  std::string body = payload.encoded();
  // Recorded before the request is built, so every body that reaches the transport has a log
  // entry.
  sendLog_->record(SendLog::Entry::Flow::triage, body);

  // `body` is moved into the request here and must not be read after this line.
  HttpRequest request = BackendRequest::make(baseURL_, kTriagePath, std::move(body));
  request.setHeader("Idempotency-Key", idempotencyKey.uuidString());
  request.setHeader("Authorization", "Bearer " + bearerToken_);
  HttpReply reply = ServerOverridePolicy::data(request, *transport_, stop);

  switch (int status = reply.statusCode()) {
    case 202: {
      Json answer = json::parse(reply.body);
      if (!answer.is_object()) throw JsonError("triage acceptance is not a JSON object");
      const Json* id = json::member(answer, "id");
      // A missing "id" and an unusable one end the same way, e.g. {"id":"7"} or {"id":1e30} both
      // throw server(202).
      auto accepted = id != nullptr ? acceptedID(*id) : std::nullopt;
      if (!accepted) throw EscalationError::server(202);
      return Accepted{*accepted};
    }
    case 401: throw EscalationError(EscalationError::Kind::unauthorized);
    case 402: throw EscalationError(EscalationError::Kind::insufficientBalance);
    case 410: throw EscalationError(EscalationError::Kind::requestRemoved);
    default: throw EscalationError::server(status);
  }
}

ExpertResult EscalationClient::awaitResult(std::int64_t id, std::int64_t attempts, double intervalSeconds,
                                           std::stop_token stop) const {
  requireSecureBaseURL(baseURL_);
  if (attempts < 1) throw EscalationError(EscalationError::Kind::timedOut);
  for (std::int64_t attempt = 1; attempt <= attempts; ++attempt) {
    // Rebuilt on every attempt; id 42 gives the path "/api/v1/triage/42".
    HttpRequest request = BackendRequest::make(baseURL_, std::string(kTriagePath) + "/" + std::to_string(id));
    request.setHeader("Authorization", "Bearer " + bearerToken_);
    HttpReply reply = ServerOverridePolicy::data(request, *transport_, stop);

    switch (int status = reply.statusCode()) {
      case 200: {
        TriagePollResponse answer = TriagePollResponse::fromJson(json::parse(reply.body));
        // A finished status without a result, or any other status such as "pending", breaks out to
        // the wait and uses up one attempt.
        if ((answer.status == "complete" || answer.status == "failed") && answer.result) return *answer.result;
        break;
      }
      case 401: throw EscalationError(EscalationError::Kind::unauthorized);
      case 404:
      case 410: throw EscalationError(EscalationError::Kind::requestRemoved);
      default: throw EscalationError::server(status);
    }
    // A false return means the wait was stopped. With attempts = 3, at most three GETs and three
    // waits happen before timedOut.
    if (!sleeper_->sleep(intervalSeconds, stop)) throw CancellationError();
  }
  // Reached only when every attempt answered 200 without a finished result.
  throw EscalationError(EscalationError::Kind::timedOut);
}

}  // namespace quelvaris
