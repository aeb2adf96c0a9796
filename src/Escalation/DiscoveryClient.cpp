/*
 * Turns an anomaly into an anonymised discovery request, sends it with attestation headers and
 * reads the service's answer. discover() encodes the request once and uses that one string for the
 * send log, the attestation hash and the POST, so the logged, signed and sent bytes match. poll()
 * fetches a later answer by id, without attestation or logging. Both read bodies through
 * readResponse, which reports JSON failures as ResponseError. Assessment::card renders a finished
 * assessment, and failureMessage maps each failure type to user text.
 */
#include "Escalation/DiscoveryClient.h"

#include "Escalation/DevelopmentAttestation.h"
#include "Escalation/SortedJsonBody.h"
#include "Foundation/AsciiCharacter.h"
#include "Foundation/Json.h"
#include "Transport/BackendRequest.h"
#include "Transport/RawURL.h"

namespace quelvaris {
namespace {

// The status of a response never fails to read: any unknown text, including another letter case, is still being
// researched.
DiscoveryClient::Status responseStatus(const Json& body) {
  return DiscoveryClient::statusFromRawValue(json::required<std::string>(body, "status"))
      .value_or(DiscoveryClient::Status::researching);
}

std::optional<DiscoveryClient::Assessment> optionalAssessment(const Json& body) {
  const Json* assessment = json::member(body, "assessment");
  // A body without "assessment" yields none; a present one must parse fully or the whole read
  // fails.
  if (assessment == nullptr) return std::nullopt;
  return DiscoveryClient::Assessment::fromJson(*assessment);
}

// Reads a response body with `read`, reporting any failure as a ResponseError.
template <class Read>
auto readResponse(const std::string& body, Read read) {
  try {
    // Only JsonError is converted, keeping its message; other exceptions thrown by `read` pass
    // through unchanged.
    return read(json::parse(body));
  } catch (const JsonError& error) {
    throw DiscoveryClient::ResponseError(error.what());
  }
}

bool allowedInPath(unsigned char c) {
  if (isAsciiLetterOrDigit(c)) return true;
  // Letters, digits, the unreserved and sub-delimiter marks, ':', '@' and '/' pass through.
  // Because '/' stays literal, an id containing it adds path segments.
  return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string pathText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    if (allowedInPath(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      // Every other byte becomes '%' and two upper-case hex digits, high nibble first: space
      // (0x20) gives "%20", '?' gives "%3F" and '%' itself gives "%25".
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

}  // namespace

DiscoveryClient::DiscoveryError DiscoveryClient::DiscoveryError::server(int status) {
  // Example: server(503) reads "Lookup returned HTTP 503".
  return DiscoveryError(Kind::server, status, "Lookup returned HTTP " + std::to_string(status));
}

DiscoveryClient::DiscoveryError DiscoveryClient::DiscoveryError::timedOut() {
  return DiscoveryError(Kind::timedOut, 0, "Lookup timed out");
}

Json DiscoveryClient::Request::toJson() const {
  Json object = {{"schema_version", schemaVersion}, {"name", name}, {"os_version", osVersion},
                 {"anomaly_type", anomalyType}};
  // An optional is written only when set; an empty string is still sent as "".
  if (bundleID) object["bundle_id"] = *bundleID;
  if (appVersion) object["app_version"] = *appVersion;
  if (installSource) object["install_source"] = *installSource;
  return object;
}

DiscoveryClient::Request DiscoveryClient::Request::fromJson(const Json& json) {
  // Positional: the arguments follow Request's member order, so reordering its fields requires
  // reordering these.
  return Request{json::required<std::string>(json, "schema_version"),
                 json::required<std::string>(json, "name"),
                 json::optional<std::string>(json, "bundle_id"),
                 json::optional<std::string>(json, "app_version"),
                 json::required<std::string>(json, "os_version"),
                 json::optional<std::string>(json, "install_source"),
                 json::required<std::string>(json, "anomaly_type")};
}

std::string_view DiscoveryClient::rawValue(Status status) {
  switch (status) {
    case Status::researching:
      return "researching";
    case Status::complete:
      return "complete";
    case Status::unknown:
      return "unknown";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

std::optional<DiscoveryClient::Status> DiscoveryClient::statusFromRawValue(std::string_view text) {
  // Compares against each enumerator's text in turn; the first exact match wins.
  for (Status status : {Status::researching, Status::complete, Status::unknown})
    if (rawValue(status) == text) return status;
  return std::nullopt;
}

DiscoveryClient::Assessment DiscoveryClient::Assessment::fromJson(const Json& json) {
  Assessment assessment;
  assessment.whatItIs = json::required<std::string>(json, "what_it_is");
  assessment.whyHot = json::optional<std::string>(json, "why_hot");
  assessment.isThisNormal = json::required<std::string>(json, "is_this_normal");
  assessment.suggestedAction = json::optional<std::string>(json, "suggested_action");
  // An absent tier reads as 3, which card() treats as uncertain.
  assessment.safetyTier = json::optional<std::int64_t>(json, "safety_tier").value_or(3);
  if (const Json* sources = json::member(json, "sources")) {
    // Each entry must be an object with string "url" and "note"; the URL text is not checked,
    // unlike corpus_url.
    if (!sources->is_array()) throw JsonError("sources: expected an array");
    for (const auto& source : *sources)
      assessment.sources.push_back(
          {json::required<std::string>(source, "url"), json::required<std::string>(source, "note")});
  }
  assessment.source = json::optional<std::string>(json, "source").value_or("quelvaris");
  assessment.verified = json::optional<bool>(json, "verified").value_or(false);
  assessment.confidence = json::optional<std::string>(json, "confidence");
  assessment.corpusURL = json::optional<std::string>(json, "corpus_url");
  // Rejects the whole assessment, not just the field, when the URL does not parse.
  if (assessment.corpusURL && !RawURL::parse(*assessment.corpusURL))
    throw JsonError("corpus_url: not a valid URL");
  assessment.safeAction = json::optional<std::string>(json, "safe_action");
  return assessment;
}

DiagnosisCard DiscoveryClient::Assessment::card(const std::string& baselineSentence) const {
  std::string why;
  // Joins whyHot and isThisNormal with one space, skipping absent or empty parts: "Indexing after
  // update" and "Common" give "Indexing after update Common". If both are empty, whatItIs is used.
  for (const std::optional<std::string>& text : {whyHot, std::optional<std::string>(isThisNormal)}) {
    if (!text || text->empty()) continue;
    if (!why.empty()) why += ' ';
    why += *text;
  }
  if (why.empty()) why = whatItIs;
  // Any tier below 3, negative included, reads as likely abnormal; 3 and above reads as uncertain.
  const auto normalVerdict =
      safetyTier < 3 ? DiagnosisCard::NormalVerdict::likelyAbnormal : DiagnosisCard::NormalVerdict::uncertain;
  // The footer mentions verification only when `verified` is set, and it does not depend on
  // `source`.
  return DiagnosisCard(whatItIs, why, baselineSentence,
                       suggestedAction.value_or("No specific action \xE2\x80\x94 this is informational."), safetyTier,
                       {}, std::string(DiagnosisCard::rawValue(normalVerdict)),
                       std::string("Sourced by Quelvaris") +
                           (verified ? " (verified from community-reviewed sources)" : "") + ".",
                       "");
}

DiscoveryClient::DiscoveryClient(std::string baseURL, std::shared_ptr<SendLog> sendLog,
                                 std::shared_ptr<AttestationProviding> attestation, HttpTransport& transport)
    : baseURL_(std::move(baseURL)),
      sendLog_(std::move(sendLog)),
      attestation_(std::move(attestation)),
      transport_(&transport) {}

DiscoveryClient::Request DiscoveryClient::compose(const Anomaly& anomaly, std::string osVersion) {
  const ProcessIdentity& identity = anomaly.identity;
  Request request;
  request.name = identity.executableName;
  request.bundleID = identity.bundleID;
  request.appVersion = identity.appVersion;
  request.osVersion = std::move(osVersion);
  // An install source of `other` is left out entirely rather than sent as its text.
  if (identity.installSource != InstallSource::other)
    request.installSource = std::string(install_source::rawValue(identity.installSource));
  request.anomalyType = std::string(Anomaly::rawValue(anomaly.kind));
  return request;
}

std::string DiscoveryClient::encode(const Request& request) { return sortedJsonBody(request.toJson()); }

DiscoveryClient::Submission DiscoveryClient::discover(const Request& request) const {
  const std::string body = encode(request);
  // Recorded before sending, so a send-log failure stops the request and every sent body is in the
  // log.
  sendLog_->record(SendLog::Entry::Flow::discovery, body);
  HttpRequest httpRequest = BackendRequest::make(baseURL_, "/api/v1/discover", body);
  // Headers are computed over `body`, the same string sent below; an empty map from the provider
  // leaves the request without attestation headers.
  for (auto& [name, value] : attestationHeaders(attestation_.get(), body)) httpRequest.setHeader(name, value);
  const HttpReply reply = ServerOverridePolicy::data(httpRequest, *transport_);
  // Both 200 and 202 carry a readable answer; any other status, e.g. 404, throws server(404).
  if (reply.statusCode() != 200 && reply.statusCode() != 202) throw DiscoveryError::server(reply.statusCode());
  return readResponse(reply.body, [](const Json& json) {
    return Submission{json::optional<std::string>(json, "discovery_id"), responseStatus(json),
                      optionalAssessment(json)};
  });
}

DiscoveryClient::PollResult DiscoveryClient::poll(std::string_view discoveryID) const {
  const HttpReply reply = ServerOverridePolicy::data(
      BackendRequest::make(baseURL_, "/api/v1/discover/" + pathText(discoveryID)), *transport_);
  if (reply.statusCode() != 200) throw DiscoveryError::server(reply.statusCode());
  return readResponse(reply.body,
                      [](const Json& json) { return PollResult{responseStatus(json), optionalAssessment(json)}; });
}

std::string DiscoveryClient::failureMessage(const std::exception& error) {
  // Checked in this order; other statuses give e.g. "Lookup failed (HTTP 500)", and status 0 gives
  // "Lookup failed (HTTP 0)".
  if (const auto* discovery = dynamic_cast<const DiscoveryError*>(&error)) {
    if (discovery->kind == DiscoveryError::Kind::timedOut) return "Lookup timed out";
    if (discovery->status == 401 || discovery->status == 403) return "The service couldn't verify this app";
    if (discovery->status == 429) return "Lookup rate limit reached \xE2\x80\x94 try again shortly";
    return "Lookup failed (HTTP " + std::to_string(discovery->status) + ")";
  }
  if (const auto* transport = dynamic_cast<const HttpTransportError*>(&error)) {
    if (transport->kind == HttpTransportError::Kind::timedOut) return "Lookup timed out";
    return "Couldn't connect to the lookup service";
  }
  // ResponseError matches here, but a plain JsonError, such as one from encode(), falls to the
  // generic text.
  if (dynamic_cast<const ResponseError*>(&error) != nullptr) return "Couldn't read the lookup response";
  return "Couldn't complete the lookup";
}

}  // namespace quelvaris
