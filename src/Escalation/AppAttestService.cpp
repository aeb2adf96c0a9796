/*
 * Attests backend requests with a device-bound key per base URL, keeping the key id, a registered
 * flag and the last replacement time in the key-value store. headers() runs ensureRegisteredKey,
 * then assertionHeaders. After a failed assertion it runs replaceKey and one more assertion, all
 * while holding the mutex. Only registerKey stores a new key id, and only after the server accepts
 * it. describe and printFailure turn any thrown error into one diagnostic line, so headers()
 * returns a map instead of throwing.
 */
#include "Escalation/AppAttestService.h"

#include "Foundation/Base64.h"
#include "Foundation/Crypto.h"
#include "Foundation/Json.h"
#include "Transport/BackendRequest.h"

namespace quelvaris {
namespace {

const char* caseName(AppAttestError::Kind kind) {
  switch (kind) {
    case AppAttestError::Kind::challengeFailed:
      return "challengeFailed";
    case AppAttestError::Kind::registrationFailed:
      return "registrationFailed";
    case AppAttestError::Kind::unsupported:
      return "unsupported";
    case AppAttestError::Kind::keyReplacementThrottled:
      return "keyReplacementThrottled";
  }
  // Reached only for a value outside the four enumerators; the text is then empty.
  return "";
}

// The error domain, code and (for our own errors) debugging description of a failure.
struct FailureDescription {
  std::string domain;
  long code = 0;
  // Stays "nil" for every error except AppAttestError, whose debug description replaces it.
  std::string description = "nil";
};

// Rethrows the error to classify it by type. For AppAttestError the code is the enumerator's
// position, so keyReplacementThrottled prints as code 3.
FailureDescription describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const AppAttestError& e) {
    return {AppAttestError::kDomain, static_cast<long>(e.kind), e.debugDescription()};
  } catch (const AppAttestPlatformError& e) {
    return {e.domain, e.code};
  } catch (const ServerOverridePolicy::TransportError& e) {
    return {"quelvaris.ServerOverridePolicy.TransportError", static_cast<long>(e.kind)};
  } catch (const HttpTransportError& e) {
    return {"quelvaris.HttpTransportError", static_cast<long>(e.kind)};
  } catch (const JsonError&) {
    return {"quelvaris.JsonError", 0};
  } catch (...) {
    return {"quelvaris.UnknownError", 0};
  }
}

}  // namespace

AppAttestError::AppAttestError(Kind kind, int status)
    : std::runtime_error(std::string("App Attest ") + caseName(kind)), kind(kind), status(status) {}

std::string AppAttestError::debugDescription() const {
  if (kind == Kind::challengeFailed || kind == Kind::registrationFailed)
    return std::string(caseName(kind)) + "(" + std::to_string(status) + ")";
  return caseName(kind);
}

AppAttestService::RegistrationKeys AppAttestService::registrationKeys(std::string_view baseURL) {
  const std::string digest = crypto::sha256Hex(baseURL);
  return {"appAttestKeyId." + digest, "appAttestRegistered." + digest, "appAttestReplacedAt." + digest};
}

AppAttestService::AppAttestService(std::string baseURL, KeyValueStore& defaults, AppAttestPlatform& platform,
                                   HttpTransport& transport, const Clock& clock, std::ostream& output)
    : baseURL_(std::move(baseURL)),
      keys_(registrationKeys(baseURL_)),
      defaults_(defaults),
      platform_(platform),
      transport_(transport),
      clock_(clock),
      output_(output) {}

std::map<std::string, std::string> AppAttestService::headers(std::string_view body) {
  std::lock_guard lock(mutex_);
  std::string keyId;
  try {
    keyId = ensureRegisteredKey();
  } catch (...) {
    // Registration failures, an unsupported platform included, end here and never lead to a key
    // replacement.
    printFailure("registration", std::current_exception());
    return {};
  }
  try {
    return assertionHeaders(keyId, body);
  } catch (...) {
    // Falls through to one replacement attempt; the original assertion error itself is not
    // printed.
    output_ << "[quelvaris] App Attest assertion failed for the stored key; replacing it\n" << std::flush;
  }
  try {
    return assertionHeaders(replaceKey(keyId), body);
  } catch (...) {
    // Covers a throttled or failed replacement as well as a failed second assertion, all printed
    // under the assertion stage.
    printFailure("assertion", std::current_exception());
    return {};
  }
}

std::string AppAttestService::ensureRegisteredKey() {
  const auto keyId = defaults_.string(keys_.keyId);
  // Needs both the id and a stored true flag; an id whose flag is absent or false is dropped by
  // registering a fresh key.
  if (keyId && defaults_.boolean(keys_.registered) == true) return *keyId;
  return registerKey();
}

std::string AppAttestService::registerKey() {
  // Checked before generating, so an unsupported device never creates a key.
  if (!platform_.isSupported()) throw AppAttestError(AppAttestError::Kind::unsupported);
  const std::string keyId = platform_.generateKey();
  try {
    const std::string challenge = fetchChallenge();
    // The attestation is bound to SHA-256 of the decoded challenge bytes, the same bytes
    // re-encoded in the register body.
    const std::string attestation = platform_.attestKey(keyId, crypto::sha256(challenge));
    postRegister(keyId, attestation, challenge);
  } catch (...) {
    // Any failure after key generation clears the stored id and flag before rethrowing, so a
    // half-registered key is never reused.
    defaults_.remove(keys_.keyId);
    defaults_.setBoolean(keys_.registered, false);
    throw;
  }
  defaults_.setString(keys_.keyId, keyId);
  defaults_.setBoolean(keys_.registered, true);
  return keyId;
}

std::string AppAttestService::fetchChallenge() {
  HttpRequest request = BackendRequest::make(baseURL_, "/api/v1/attest/challenge");
  request.method = "POST";
  const HttpReply reply = ServerOverridePolicy::data(request, transport_);
  if (reply.statusCode() != 200) throw AppAttestError(AppAttestError::Kind::challengeFailed, reply.statusCode());
  const auto challenge = base64Decode(json::required<std::string>(json::parse(reply.body), "challenge"));
  // Any non-200 status gives challengeFailed with that status. A challenge that is not valid
  // Base64 gives challengeFailed(200). A missing "challenge" key throws JsonError instead.
  if (!challenge) throw AppAttestError(AppAttestError::Kind::challengeFailed, 200);
  return *challenge;
}

void AppAttestService::postRegister(const std::string& keyId, const std::string& attestation,
                                    const std::string& challenge) {
  const OrderedJson body = {
      {"key_id", keyId}, {"attestation", base64Encode(attestation)}, {"challenge", base64Encode(challenge)}};
  const HttpReply reply =
      ServerOverridePolicy::data(BackendRequest::make(baseURL_, "/api/v1/attest/register", json::dump(body)), transport_);
  // Only 201 counts as registered; a 200 fails as registrationFailed(200).
  if (reply.statusCode() != 201) throw AppAttestError(AppAttestError::Kind::registrationFailed, reply.statusCode());
}

std::map<std::string, std::string> AppAttestService::assertionHeaders(const std::string& keyId,
                                                                      std::string_view body) {
  // The assertion covers SHA-256 of the exact body bytes, so the headers must go with that same
  // body.
  const std::string assertion = platform_.generateAssertion(keyId, crypto::sha256(body));
  return {{"X-Quelvaris-Key-Id", keyId}, {"X-Quelvaris-Assertion", base64Encode(assertion)}};
}

std::string AppAttestService::replaceKey(const std::string& failedKeyId) {
  // Another call may already have replaced the failing key.
  const auto stored = defaults_.string(keys_.keyId);
  // When the store already holds a different, registered key, it is returned without replacing
  // again or touching the throttle time.
  if (stored && *stored != failedKeyId && defaults_.boolean(keys_.registered) == true) return *stored;

  const Date now = clock_.now();
  const auto replacedAt = defaults_.date(keys_.replacedAt);
  // Throttled until a full interval has passed: replaced at T, a failure at T+3600 throws, while
  // at T+86400 or later replacement proceeds.
  if (replacedAt && !(now.timeIntervalSince(*replacedAt) >= kReplacementInterval))
    throw AppAttestError(AppAttestError::Kind::keyReplacementThrottled);

  // Stamped before registering, so a replacement whose registration fails still starts the
  // interval.
  defaults_.setDate(keys_.replacedAt, now);
  defaults_.remove(keys_.keyId);
  defaults_.setBoolean(keys_.registered, false);
  return ensureRegisteredKey();
}

void AppAttestService::printFailure(std::string_view stage, std::exception_ptr error) {
  const FailureDescription failure = describe(error);
  // Example: "[quelvaris] App Attest assertion failed: quelvaris.AppAttestError code 3;
  // supported=true; error=keyReplacementThrottled".
  output_ << "[quelvaris] App Attest " << stage << " failed: " << failure.domain << " code " << std::to_string(failure.code)
          << "; supported=" << (platform_.isSupported() ? "true" : "false") << "; error=" << failure.description
          << "\n"
          << std::flush;
}

}  // namespace quelvaris
