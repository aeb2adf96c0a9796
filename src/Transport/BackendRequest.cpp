/*
 * Builds backend requests: the endpoint is joined onto the base URL's path, or onto the whole text
 * when it does not parse, and the method and headers follow from whether a body is given.
 */
#include "Transport/BackendRequest.h"

#include "Transport/RawURL.h"

namespace quelvaris::BackendRequest {
namespace {

// Trims slashes at the seam so exactly one joins the parts: "/v2/" and "/api/x" give "/v2/api/x",
// and an empty prefix gives "/api/x".
std::string joinPath(std::string_view prefix, std::string_view path) {
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(prefix) + "/" + std::string(path);
}

}  // namespace

std::string endpointURL(std::string_view baseURL, std::string_view endpointPath) {
  auto url = RawURL::parse(baseURL);
  // Text that does not parse is joined as one whole string.
  if (!url) return joinPath(baseURL, endpointPath);
  // Only the path is replaced, so a query or fragment of the base stays after the joined path.
  url->path = joinPath(url->path, endpointPath);
  return url->text();
}

HttpRequest make(std::string_view baseURL, std::string_view endpointPath, std::optional<std::string> body) {
  HttpRequest request;
  request.url = endpointURL(baseURL, endpointPath);
  // Any body, even an empty one, makes the request a POST.
  request.method = body ? "POST" : "GET";
  request.timeoutSeconds = kTimeoutSeconds;
  request.setHeader("Accept", "application/json");
  if (body) request.setHeader("Content-Type", "application/json");
  request.body = std::move(body);
  return request;
}

}  // namespace quelvaris::BackendRequest
