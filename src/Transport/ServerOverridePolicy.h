#pragma once

#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "Transport/HttpRequest.h"
#include "Transport/HttpResponse.h"
#include "Transport/HttpTransport.h"

// The rules every exchange with the product backend obeys: a request leaves the machine only over https, or over
// plain http to the machine itself; redirects are never followed; the backend address may be replaced only by an
// acceptable override. Addresses are judged on their raw text (RawURL), case-sensitively where noted.
namespace quelvaris::ServerOverridePolicy {

// The only error of the policy: the address may not be used. Carries no detail; all values are equal.
class TransportError : public std::runtime_error {
 public:
  enum class Kind { insecureURL };
  explicit TransportError(Kind kind = Kind::insecureURL) : std::runtime_error("insecure URL"), kind(kind) {}
  Kind kind;
  friend bool operator==(const TransportError& a, const TransportError& b) { return a.kind == b.kind; }
};

// The host texts that name this machine: "localhost", "127.0.0.1" and "::1", compared exactly.
const std::set<std::string, std::less<>>& loopbackHosts();

// Whether `text` parses as a URL whose host, with surrounding brackets removed, is one of loopbackHosts().
// "LOCALHOST" and percent-escaped spellings are not loopback.
bool isLoopback(std::string_view text);

// Passes when `url` has a non-empty host, no user name or password, and either the scheme "https" or the scheme
// "http" with a loopback host (schemes compared case-sensitively; query and fragment do not matter). Throws
// TransportError otherwise, also for text that does not parse.
void assertSecureTransport(std::string_view url);

// Whether `text` may replace the backend address: it parses, its scheme lower-cased is "http" or "https", it has a
// non-empty host and no user info, query or fragment, and (outside debug builds) it is loopback.
bool isAllowedOverride(std::string_view text, bool isDebug);

// The backend base address: the environment value when this is a debug build and it is an allowed override,
// else the developer override when it is allowed, else defaultBaseURL(). Rejected values are skipped silently.
std::string resolve(const std::optional<std::string>& environment, const std::optional<std::string>& developerOverride,
                    bool isDebug);

// The built-in backend base address (the build setting QUELVARIS_DEFAULT_BACKEND_URL).
std::string_view defaultBaseURL();

// The one transport that backend traffic uses for the life of the process: a CurlTransport created on first use.
HttpTransport& sharedTransport();

// The only way a backend request is sent. Throws TransportError when the request has no URL or its URL fails
// assertSecureTransport, before anything is sent; otherwise sends the request on `transport` and returns the body
// and response as they come, whatever the status. The transport's failures (HttpTransportError) pass unchanged.
// Safe to call concurrently.
HttpReply data(const HttpRequest& request, std::stop_token stop = {});
HttpReply data(const HttpRequest& request, HttpTransport& transport, std::stop_token stop = {});

}  // namespace quelvaris::ServerOverridePolicy
