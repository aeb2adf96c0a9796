#pragma once

#include <stdexcept>
#include <string>

#include "Foundation/Crypto.h"

namespace quelvaris {

// A failure reported by the attestation platform, with the platform's error domain and code.
class AppAttestPlatformError : public std::runtime_error {
 public:
  AppAttestPlatformError(std::string domain, long code, const std::string& message)
      : std::runtime_error(message), domain(std::move(domain)), code(code) {}
  std::string domain;
  long code;
};

// The device's hardware-backed attestation facility: keys bound to the device, attested by the platform vendor,
// that sign request hashes. Implementations are safe to call from any thread; each call blocks until done.
class AppAttestPlatform {
 public:
  virtual ~AppAttestPlatform() = default;

  // Whether this device can attest keys at all.
  virtual bool isSupported() const = 0;
  // Creates a new device-bound key and returns its identifier. Throws AppAttestPlatformError.
  virtual std::string generateKey() = 0;
  // The attestation object (opaque bytes) proving `keyId` lives on this device, bound to `clientDataHash`.
  // Throws AppAttestPlatformError.
  virtual std::string attestKey(const std::string& keyId, const crypto::Digest& clientDataHash) = 0;
  // An assertion (opaque bytes) by `keyId` over `clientDataHash`. Throws AppAttestPlatformError.
  virtual std::string generateAssertion(const std::string& keyId, const crypto::Digest& clientDataHash) = 0;
};

// Linux has no hardware attestation service: this platform reports itself unsupported and every operation fails.
class UnsupportedAppAttestPlatform final : public AppAttestPlatform {
 public:
  static constexpr const char* kErrorDomain = "quelvaris.AppAttestPlatformError";
  // The code of the "feature unsupported" failure.
  static constexpr long kUnsupportedCode = 1;

  bool isSupported() const override { return false; }
  std::string generateKey() override { fail(); }
  std::string attestKey(const std::string&, const crypto::Digest&) override { fail(); }
  std::string generateAssertion(const std::string&, const crypto::Digest&) override { fail(); }

  // One shared instance for production call sites.
  static UnsupportedAppAttestPlatform& shared();

 private:
  [[noreturn]] static void fail() {
    throw AppAttestPlatformError(kErrorDomain, kUnsupportedCode, "device attestation is not available on Linux");
  }
};

}  // namespace quelvaris
