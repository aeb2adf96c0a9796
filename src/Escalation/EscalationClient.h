#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "Escalation/EscalationError.h"
#include "Escalation/ExpertResult.h"
#include "Escalation/TriagePayload.h"
#include "Foundation/Sleeper.h"
#include "Foundation/UUID.h"
#include "Transport/HttpTransport.h"
#include "Transport/SendLog.h"
#include "Transport/ServerOverridePolicy.h"

namespace quelvaris {

// Hands one anomaly to the remote expert service and collects the answer: escalate() submits a triage payload under
// an idempotency key and receives a request id, awaitResult() polls that id. Every submitted body is recorded in the
// send log first. A plain value holding no lock; calls are independent and may run concurrently.
class EscalationClient {
 public:
  using ExpertResult = quelvaris::ExpertResult;
  using EscalationError = quelvaris::EscalationError;

  // The service's id for an accepted submission.
  struct Accepted {
    std::int64_t id = 0;
    friend bool operator==(const Accepted&, const Accepted&) = default;
  };

  // `transport` and `sleeper` must outlive the client; requests always pass the transport policy first.
  EscalationClient(std::string baseURL, std::string bearerToken, std::shared_ptr<SendLog> sendLog,
                   HttpTransport& transport = ServerOverridePolicy::sharedTransport(),
                   Sleeper& sleeper = SystemSleeper::shared());

  const std::string& baseURL() const { return baseURL_; }

  // Submits `payload`: checks the base URL (EscalationError insecureTransport, nothing recorded or sent), encodes
  // the payload (JsonError), records the body in the send log (its error passes on and nothing is sent), then
  // POSTs it to "/api/v1/triage" with "Idempotency-Key" (upper-case UUID text) and "Authorization: Bearer <token>".
  // 202 with a numeric "id" in the signed 64-bit range is accepted: a JSON integer exactly, any other number
  // truncated toward zero. A 202 body that is not a JSON object throws JsonError; any other 202 is server(202).
  // 401 unauthorized, 402 insufficientBalance, 410 requestRemoved, anything else server(status). Transport
  // failures (HttpTransportError, ServerOverridePolicy::TransportError) pass on unchanged.
  Accepted escalate(const TriagePayload& payload, const UUID& idempotencyKey, std::stop_token stop = {}) const;

  // Polls GET "/api/v1/triage/<id>" up to `attempts` times. A 200 answer whose "status" is exactly "complete" or
  // "failed" and that carries a result returns it; any other readable 200 is not ready yet, and the client waits
  // `intervalSeconds` before the next attempt (also after the last, before timedOut). Throws EscalationError
  // insecureTransport for an insecure base URL, timedOut at once when `attempts` < 1, unauthorized for 401,
  // requestRemoved for 404 and 410, server(status) otherwise; JsonError for a 200 body that does not read;
  // CancellationError when `stop` ends a wait; transport failures unchanged.
  ExpertResult awaitResult(std::int64_t id, std::int64_t attempts, double intervalSeconds,
                           std::stop_token stop = {}) const;

 private:
  std::string baseURL_;
  std::string bearerToken_;
  std::shared_ptr<SendLog> sendLog_;
  HttpTransport* transport_;
  Sleeper* sleeper_;
};

}  // namespace quelvaris
