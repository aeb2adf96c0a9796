#pragma once

#include <cstddef>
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
  // The longest response body taken: a longer one fails the exchange as soon as it is known to be longer, before
  // it is read whole. The default holds any one record the backend answers with many times over; a request for
  // more (the knowledge feed) sets its own.
  std::size_t maxResponseBodyBytes = kRecordBodyBytes;

  static constexpr std::size_t kRecordBodyBytes = 1024 * 1024;

  // Sets `name` to `value`, replacing an earlier value of the same name (ASCII case ignored) in place.
  void setHeader(std::string_view name, std::string value);
  // The value of `name` (ASCII case ignored), or nullptr when it is not set.
  const std::string* header(std::string_view name) const;

  friend bool operator==(const HttpRequest&, const HttpRequest&) = default;
};

}  // namespace quelvaris
