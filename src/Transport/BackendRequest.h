#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Transport/HttpRequest.h"

// The conventions every backend client follows when it builds a request.
namespace quelvaris::BackendRequest {

// Seconds a backend request may take, start to finish.
inline constexpr double kTimeoutSeconds = 60;

// The base URL with `endpointPath` ("/api/v1/...") appended as path components: a base with a path of its own keeps
// it as a prefix, exactly one slash joins the two, and no trailing slash is added. A query or fragment of the base
// stays after the joined path. Text that does not parse as a URL is joined the same way as plain text (the
// transport policy refuses it later).
std::string endpointURL(std::string_view baseURL, std::string_view endpointPath);

// A request to `endpointPath` under `baseURL`: POST with `body` when one is given, GET otherwise; the header
// "Accept: application/json" always and "Content-Type: application/json" with a body; a 60-second timeout.
// A client that must POST without a body sets `method` on the result.
HttpRequest make(std::string_view baseURL, std::string_view endpointPath,
                 std::optional<std::string> body = std::nullopt);

}  // namespace quelvaris::BackendRequest
