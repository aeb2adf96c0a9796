#pragma once

#include <map>
#include <string>
#include <string_view>

#include "Transport/AttestationProviding.h"

namespace quelvaris {

// The attestation headers a backend client sets on a request carrying `body`: the provider's headers when the
// client holds one (possibly none), otherwise the development pair. The pair is a build setting
// (QUELVARIS_DEV_ATTESTATION_KEY_ID, QUELVARIS_DEV_ATTESTATION_WORD): "X-Quelvaris-Key-Id" = the key id and
// "X-Quelvaris-Assertion" = standard Base64 of the word's bytes, the same for every body.
std::map<std::string, std::string> attestationHeaders(AttestationProviding* provider, std::string_view body);

}  // namespace quelvaris
