/*
 * Builds the runtime_error message from the kind, so what() reads e.g. "server(503)" or
 * "unauthorized". The status is zeroed for every kind but server, so
 * EscalationError(Kind::timedOut, 500) compares equal to EscalationError(Kind::timedOut).
 */
#include "Escalation/EscalationError.h"

namespace quelvaris {
namespace {

std::string describe(EscalationError::Kind kind, int status) {
  switch (kind) {
    case EscalationError::Kind::server: return "server(" + std::to_string(status) + ")";
    case EscalationError::Kind::unauthorized: return "unauthorized";
    case EscalationError::Kind::insufficientBalance: return "insufficientBalance";
    case EscalationError::Kind::requestRemoved: return "requestRemoved";
    case EscalationError::Kind::timedOut: return "timedOut";
    case EscalationError::Kind::insecureTransport: return "insecureTransport";
  }
  // Reached only for a value outside the enumerators, such as one produced by a cast.
  return "unknown";
}

}  // namespace

EscalationError::EscalationError(Kind kind, int status)
    : std::runtime_error(describe(kind, kind == Kind::server ? status : 0)),
      kind(kind),
      status(kind == Kind::server ? status : 0) {}

}  // namespace quelvaris
