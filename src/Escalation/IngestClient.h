#pragma once

#include <memory>
#include <string>

#include "Detection/Anomaly.h"
#include "Transport/AttestationProviding.h"
#include "Transport/HttpTransport.h"
#include "Transport/SendLog.h"
#include "Transport/ServerOverridePolicy.h"

namespace quelvaris {

// Contributes anonymised anomaly signatures to the backend. A plain value: every send composes, records and posts
// one payload.
class IngestClient {
 public:
  // `attestation` may be null: requests then carry the development attestation pair. `transport` must outlive
  // the client.
  IngestClient(std::string baseURL, std::shared_ptr<SendLog> sendLog,
               std::shared_ptr<AttestationProviding> attestation,
               HttpTransport& transport = ServerOverridePolicy::sharedTransport());

  // Composes the anomaly's signature, records the exact body in the send log, POSTs it to
  // "<base>/api/v1/ingest" with attestation headers and returns the HTTP status, whatever it is (0 when the
  // response is not HTTP); the response body is never read. Throws, in order: JsonError when the payload cannot
  // be written (nothing recorded or sent); the send log's error (nothing sent); TransportError::insecureURL for a
  // base address the policy refuses and the transport's HttpTransportError (both after recording).
  int send(const Anomaly& anomaly) const;

 private:
  std::string baseURL_;
  std::shared_ptr<SendLog> sendLog_;
  std::shared_ptr<AttestationProviding> attestation_;
  HttpTransport* transport_;
};

}  // namespace quelvaris
