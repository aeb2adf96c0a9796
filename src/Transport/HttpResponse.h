#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Transport/HttpHeaders.h"

namespace quelvaris {

// The status line and headers of an HTTP response.
struct HttpResponse {
  int statusCode = 0;
  // Header fields in the order received, names as the server spelled them.
  HttpHeaders headers;

  // The first value of `name` (ASCII case ignored), or nullptr.
  const std::string* header(std::string_view name) const;

  friend bool operator==(const HttpResponse&, const HttpResponse&) = default;
};

// What a transport returns for one request: the body bytes as received, and the response. A response that is not
// HTTP has no `response`; every client counts it as status 0.
struct HttpReply {
  std::string body;
  std::optional<HttpResponse> response;

  // The HTTP status, or 0 when the response is not an HTTP response.
  int statusCode() const { return response ? response->statusCode : 0; }

  friend bool operator==(const HttpReply&, const HttpReply&) = default;
};

}  // namespace quelvaris
