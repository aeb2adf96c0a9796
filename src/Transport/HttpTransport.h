#pragma once

#include <stdexcept>
#include <stop_token>
#include <string>

#include "Transport/HttpRequest.h"
#include "Transport/HttpResponse.h"

namespace quelvaris {

// A failure to complete an HTTP exchange (as opposed to a response with an unwelcome status).
class HttpTransportError : public std::runtime_error {
 public:
  enum class Kind {
    // The request cannot be sent as given: a header name or value with control characters, a URL the client
    // refuses, a scheme other than http and https.
    invalidRequest,
    // The host could not be resolved or did not accept the connection.
    cannotConnect,
    // The exchange did not finish within the request's timeout.
    timedOut,
    // The caller's stop token was triggered before the exchange finished.
    cancelled,
    // Anything else the client reports (TLS failure, connection dropped, malformed response).
    other,
  };

  HttpTransportError(Kind kind, const std::string& message) : std::runtime_error(message), kind(kind) {}
  Kind kind;
};

// Sends one HTTP request and returns the answer, whatever its status. Implementations are safe to call from any
// thread and concurrently.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Sends `request` and returns the body and response as they come: a redirect is returned, never followed.
  // Throws HttpTransportError when no response arrives (including when `stop` is requested mid-way).
  virtual HttpReply send(const HttpRequest& request, std::stop_token stop = {}) = 0;
};

}  // namespace quelvaris
