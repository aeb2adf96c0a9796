#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Transport/HttpHeaders.h"

namespace quelvaris {

// One HTTP request as a backend client builds it and a transport sends it.
struct HttpRequest {
  // The absolute URL text; empty means the request has no URL.
  std::string url;
  std::string method = "GET";
  // Header fields in the order they were set, at most one entry per name.
  HttpHeaders headers;
  // The exact bytes to send; nullopt sends no body.
  std::optional<std::string> body;
  // The whole exchange (connect, send, wait, receive) must finish within this many seconds.
  double timeoutSeconds = 60;

  // Sets `name` to `value`, replacing an earlier value of the same name (ASCII case ignored) in place.
  void setHeader(std::string_view name, std::string value);
  // The value of `name` (ASCII case ignored), or nullptr when it is not set.
  const std::string* header(std::string_view name) const;

  friend bool operator==(const HttpRequest&, const HttpRequest&) = default;
};

}  // namespace quelvaris
