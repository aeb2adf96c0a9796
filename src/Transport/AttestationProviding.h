#pragma once

#include <map>
#include <string>
#include <string_view>

namespace quelvaris {

// Supplies attestation headers for a request body. Clients that hold one call headers(for:) with the exact body
// bytes about to be sent and set every returned pair on the request before sending it.
class AttestationProviding {
 public:
  virtual ~AttestationProviding() = default;

  // Header name -> value for a request carrying `body`. Never throws; may block while it talks to the backend.
  // An empty map means no attestation for this request: the caller still sends it, without attestation headers.
  virtual std::map<std::string, std::string> headers(std::string_view body) = 0;
};

}  // namespace quelvaris
