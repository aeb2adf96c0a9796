#pragma once

#include <stdexcept>
#include <string>

namespace quelvaris {

// Why the expert service exchange failed, when the service answered (or the address was refused up front).
class EscalationError : public std::runtime_error {
 public:
  enum class Kind {
    // An answer the client does not accept; `status` holds the HTTP status (0 when the answer was not HTTP).
    server,
    // The service refused the bearer token (401).
    unauthorized,
    // The service declined the submission for lack of balance (402 on submission).
    insufficientBalance,
    // The request is gone (410 on submission; 404 or 410 while polling).
    requestRemoved,
    // The attempt budget ran out without a result.
    timedOut,
    // The base URL fails the secure-transport test.
    insecureTransport,
  };

  explicit EscalationError(Kind kind, int status = 0);
  static EscalationError server(int status) { return EscalationError(Kind::server, status); }

  Kind kind;
  // The HTTP status for `server`; 0 for every other kind.
  int status;

  friend bool operator==(const EscalationError& a, const EscalationError& b) {
    return a.kind == b.kind && a.status == b.status;
  }
};

}  // namespace quelvaris
