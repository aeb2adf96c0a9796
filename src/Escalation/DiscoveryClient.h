#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Detection/Anomaly.h"
#include "Foundation/JsonFwd.h"
#include "Judgment/DiagnosisCard.h"
#include "Transport/AttestationProviding.h"
#include "Transport/HttpTransport.h"
#include "Transport/SendLog.h"
#include "Transport/ServerOverridePolicy.h"

namespace quelvaris {

// Asks the backend's discovery service about a process the knowledge map does not know: sends a small anonymised
// description, receives an assessment at once or a discovery id to poll, and turns a finished assessment into a
// diagnosis card. A plain value; every call is independent.
class DiscoveryClient {
 public:
  // Why a lookup failed at the service.
  class DiscoveryError : public std::runtime_error {
   public:
    enum class Kind {
      // The service answered another status (`status`; 0 when the response was not HTTP).
      server,
      // The caller gave up polling; no operation here raises it.
      timedOut,
    };
    static DiscoveryError server(int status);
    static DiscoveryError timedOut();
    Kind kind;
    int status;
    friend bool operator==(const DiscoveryError& a, const DiscoveryError& b) {
      return a.kind == b.kind && a.status == b.status;
    }

   private:
    DiscoveryError(Kind kind, int status, const std::string& description)
        : std::runtime_error(description), kind(kind), status(status) {}
  };

  // A response body that does not read as the expected answer.
  class ResponseError : public JsonError {
   public:
    using JsonError::JsonError;
  };

  // The submit body.
  struct Request {
    std::string schemaVersion = "0.1.0";
    std::string name;
    std::optional<std::string> bundleID;
    std::optional<std::string> appVersion;
    std::string osVersion;
    // The install source's text value; absent for `other`.
    std::optional<std::string> installSource;
    // The anomaly kind's text value.
    std::string anomalyType;

    friend bool operator==(const Request&, const Request&) = default;
    // Wire keys; absent fields left out.
    Json toJson() const;
    // "schema_version", "name", "os_version" and "anomaly_type" required. Throws JsonError.
    static Request fromJson(const Json& json);
  };

  enum class Status { researching, complete, unknown };
  // "researching", "complete", "unknown".
  static std::string_view rawValue(Status status);
  // The status whose text is exactly `text`, else nullopt.
  static std::optional<Status> statusFromRawValue(std::string_view text);

  // The service's description of a process. Read from JSON only.
  struct Assessment {
    struct Source {
      // Kept as text, not parsed.
      std::string url;
      std::string note;
      friend bool operator==(const Source&, const Source&) = default;
    };

    std::string whatItIs;
    std::optional<std::string> whyHot;
    std::string isThisNormal;
    std::optional<std::string> suggestedAction;
    std::int64_t safetyTier = 3;
    std::vector<Source> sources;
    std::string source = "quelvaris";
    bool verified = false;
    std::optional<std::string> confidence;
    // A valid URL text when present.
    std::optional<std::string> corpusURL;
    std::optional<std::string> safeAction;

    friend bool operator==(const Assessment&, const Assessment&) = default;

    // "what_it_is" and "is_this_normal" required; a missing or null key takes the default above; a wrong type, a
    // source without "url" or "note", or a "corpus_url" that is not a URL fails. Throws JsonError.
    static Assessment fromJson(const Json& json);

    // `source` is exactly "quelvaris".
    bool isSourcedByQuelvaris() const { return source == "quelvaris"; }
    // Not verified, and `source` is exactly "research".
    bool isUnverifiedResearch() const { return !verified && source == "research"; }

    // The card shown for the assessment, with the local baseline sentence as its "is this normal" text.
    DiagnosisCard card(const std::string& baselineSentence) const;
  };

  struct Submission {
    std::optional<std::string> discoveryID;
    Status status = Status::researching;
    std::optional<Assessment> assessment;
    friend bool operator==(const Submission&, const Submission&) = default;
  };

  struct PollResult {
    Status status = Status::researching;
    std::optional<Assessment> assessment;
    friend bool operator==(const PollResult&, const PollResult&) = default;
  };

  // `attestation` may be null: submissions then carry the development attestation pair. `transport` must outlive
  // the client.
  DiscoveryClient(std::string baseURL, std::shared_ptr<SendLog> sendLog,
                  std::shared_ptr<AttestationProviding> attestation,
                  HttpTransport& transport = ServerOverridePolicy::sharedTransport());

  // The request for an anomaly's process: names, versions, install source and kind only.
  static Request compose(const Anomaly& anomaly, std::string osVersion);
  // Compact JSON, keys in ascending order, forward slashes escaped. Throws JsonError.
  static std::string encode(const Request& request);

  // Records the body in the send log, POSTs it to "<base>/api/v1/discover" with attestation headers and reads a
  // 200 or 202 answer. Throws: JsonError (encoding; nothing recorded), the send log's error (nothing sent),
  // TransportError, HttpTransportError, DiscoveryError::server for any other status, ResponseError.
  Submission discover(const Request& request) const;

  // GETs "<base>/api/v1/discover/<id>" (the id appended as path text). Only 200 is an answer; throws like
  // discover(), DiscoveryError::server for any other status (202 included).
  PollResult poll(std::string_view discoveryID) const;

  // The short text shown to the user for any failure of a lookup.
  static std::string failureMessage(const std::exception& error);

 private:
  std::string baseURL_;
  std::shared_ptr<SendLog> sendLog_;
  std::shared_ptr<AttestationProviding> attestation_;
  HttpTransport* transport_;
};

}  // namespace quelvaris
