/*
 * Sends one anomaly signature to the backend ingest endpoint. The signature is composed and
 * encoded by SignatureComposer, and the exact bytes are logged. Attestation headers are computed
 * over that same body, and the request is posted through ServerOverridePolicy.
 */
#include "Escalation/IngestClient.h"

#include "Escalation/DevelopmentAttestation.h"
#include "Escalation/SignatureComposer.h"
#include "Transport/BackendRequest.h"

namespace quelvaris {

IngestClient::IngestClient(std::string baseURL, std::shared_ptr<SendLog> sendLog,
                           std::shared_ptr<AttestationProviding> attestation, HttpTransport& transport)
    : baseURL_(std::move(baseURL)),
      sendLog_(std::move(sendLog)),
      attestation_(std::move(attestation)),
      transport_(&transport) {}

int IngestClient::send(const Anomaly& anomaly) const {
  const std::string body = SignatureComposer::encode(SignatureComposer::compose(anomaly));
  sendLog_->record(SendLog::Entry::Flow::signature, body);
  HttpRequest request = BackendRequest::make(baseURL_, "/api/v1/ingest", body);
  // The headers are derived from the body text, so the body must stay byte-for-byte the same after
  // this point; a null attestation pointer is passed on as it is.
  for (auto& [name, value] : attestationHeaders(attestation_.get(), body)) request.setHeader(name, value);
  // Only the status leaves this method; no status value is treated as a failure here.
  return ServerOverridePolicy::data(request, *transport_).statusCode();
}

}  // namespace quelvaris
