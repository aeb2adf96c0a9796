#pragma once

#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Escalation/AppAttestPlatform.h"
#include "Escalation/KeyValueStore.h"
#include "Foundation/Clock.h"
#include "Transport/AttestationProviding.h"
#include "Transport/HttpTransport.h"
#include "Transport/ServerOverridePolicy.h"

namespace quelvaris {

// Why attestation failed. Never reaches a caller of headers(): it only appears in the printed diagnostic lines.
class AppAttestError : public std::runtime_error {
 public:
  // In this order: the numbers are the error codes printed in the diagnostic lines.
  enum class Kind { challengeFailed, registrationFailed, unsupported, keyReplacementThrottled };
  static constexpr const char* kDomain = "quelvaris.AppAttestError";

  AppAttestError(Kind kind, int status = 0);
  Kind kind;
  // The HTTP status (challengeFailed, registrationFailed); 0 when the response was not HTTP.
  int status;

  // The case and its status: "challengeFailed(503)", "unsupported".
  std::string debugDescription() const;
  friend bool operator==(const AppAttestError& a, const AppAttestError& b) {
    return a.kind == b.kind && a.status == b.status;
  }
};

// Proves to one backend that requests come from this device: registers a device-bound key once per backend base
// URL (challenge, platform attestation, registration) and signs each request body with an assertion by that key.
// Attestation never blocks a request: every failure prints one line on the output and yields no headers.
//
// Operations run one at a time, so callers that arrive while a registration runs wait for it and use its key:
// one key is generated and registered however many callers ask at once.
class AppAttestService final : public AttestationProviding {
 public:
  // Seconds that must pass between two key replacements.
  static constexpr double kReplacementInterval = 86400;

  // The defaults keys of one base URL: "appAttestKeyId.", "appAttestRegistered." and "appAttestReplacedAt."
  // followed by the lower-case hexadecimal SHA-256 of the URL's exact text.
  struct RegistrationKeys {
    std::string keyId;
    std::string registered;
    std::string replacedAt;
    friend bool operator==(const RegistrationKeys&, const RegistrationKeys&) = default;
  };
  static RegistrationKeys registrationKeys(std::string_view baseURL);

  // Touches nothing persistent. `defaults`, `platform`, `transport`, `clock` and `output` must outlive the service.
  AppAttestService(std::string baseURL, KeyValueStore& defaults,
                   AppAttestPlatform& platform = UnsupportedAppAttestPlatform::shared(),
                   HttpTransport& transport = ServerOverridePolicy::sharedTransport(),
                   const Clock& clock = SystemClock::shared(), std::ostream& output = std::cout);

  // {"X-Quelvaris-Key-Id": key id, "X-Quelvaris-Assertion": Base64 of an assertion over SHA-256(body)}, or an
  // empty map after printing why not. Registers a key first when none is registered; when the stored key's
  // assertion fails, replaces the key once (at most once per kReplacementInterval) and tries again. Never throws.
  std::map<std::string, std::string> headers(std::string_view body) override;

 private:
  std::string ensureRegisteredKey();
  std::string registerKey();
  std::string fetchChallenge();
  void postRegister(const std::string& keyId, const std::string& attestation, const std::string& challenge);
  std::map<std::string, std::string> assertionHeaders(const std::string& keyId, std::string_view body);
  std::string replaceKey(const std::string& failedKeyId);
  void printFailure(std::string_view stage, std::exception_ptr error);

  const std::string baseURL_;
  const RegistrationKeys keys_;
  KeyValueStore& defaults_;
  AppAttestPlatform& platform_;
  HttpTransport& transport_;
  const Clock& clock_;
  std::ostream& output_;
  std::mutex mutex_;
};

}  // namespace quelvaris
