#pragma once

#include <stop_token>
#include <string>

#include "Transport/HttpTransport.h"

namespace quelvaris {

// The production transport, over libcurl. Each request gets a fresh handle and nothing outlives it: no cookies,
// no credentials from ~/.netrc, no cache. Redirects are never followed (the 3xx answer is returned), only http
// and https are spoken, the URL's path goes out exactly as written (dot segments included, so an id of ".." stays
// inside its own path), the request's timeout bounds the whole exchange, a response body is held only up to the
// request's cap, and the loopback hosts never go through a proxy that the environment configures. Stateless and
// safe to use from any thread.
class CurlTransport final : public HttpTransport {
 public:
  CurlTransport();

  // Throws HttpTransportError: invalidRequest for a header name that is not an HTTP token or a value holding CR,
  // LF or NUL (they would smuggle further header lines); other for a response body beyond the request's cap (the
  // transfer stops before the body when its announced length passes the cap, else as soon as the bytes received
  // pass it); cannotConnect, timedOut, cancelled or other as libcurl reports. A stop request ends the exchange at
  // once.
  HttpReply send(const HttpRequest& request, std::stop_token stop = {}) override;

  // The host list handed to libcurl as its no-proxy setting: the loopback hosts, plus whatever the environment's
  // no_proxy (or NO_PROXY) names, so a user's own exceptions keep working.
  static std::string noProxyList();
};

}  // namespace quelvaris
