/*
 * Builds request attestation headers; the build stops unless both development macros are defined.
 */
#include "Escalation/DevelopmentAttestation.h"

#include "Foundation/Base64.h"

#if !defined(QUELVARIS_DEV_ATTESTATION_KEY_ID) || !defined(QUELVARIS_DEV_ATTESTATION_WORD)
#error "QUELVARIS_DEV_ATTESTATION_KEY_ID and QUELVARIS_DEV_ATTESTATION_WORD are set by the build"
#endif

namespace quelvaris {

std::map<std::string, std::string> attestationHeaders(AttestationProviding* provider, std::string_view body) {
  // A provider's map, even an empty one, is returned unchanged; the development pair applies only
  // without a provider.
  if (provider != nullptr) return provider->headers(body);
  return {{"X-Quelvaris-Key-Id", QUELVARIS_DEV_ATTESTATION_KEY_ID},
          {"X-Quelvaris-Assertion", base64Encode(QUELVARIS_DEV_ATTESTATION_WORD)}};
}

}  // namespace quelvaris
