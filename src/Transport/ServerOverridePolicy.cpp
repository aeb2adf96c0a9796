/*
 * Chooses the backend base URL and gates outgoing requests. resolve prefers an environment URL
 * (debug builds only), then a developer override, then the build's default. isAllowedOverride lets
 * a release build take only loopback overrides. data runs assertSecureTransport on each request
 * before handing it to a transport, by default the process-wide CurlTransport.
 */
#include "Transport/ServerOverridePolicy.h"

#include <algorithm>

#include "Transport/CurlTransport.h"
#include "Transport/RawURL.h"

#ifndef QUELVARIS_DEFAULT_BACKEND_URL
#error "QUELVARIS_DEFAULT_BACKEND_URL must be defined by the build"
#endif

namespace quelvaris::ServerOverridePolicy {

const std::set<std::string, std::less<>>& loopbackHosts() {
  // std::less<> lets lookups use a string_view without building a string; "::1" is stored without
  // brackets, which isLoopback strips.
  static const std::set<std::string, std::less<>> hosts{"localhost", "127.0.0.1", "::1"};
  return hosts;
}

bool isLoopback(std::string_view text) {
  auto url = RawURL::parse(text);
  if (!url || !url->hasAuthority) return false;
  // A host such as "[::1]" keeps its brackets in RawURL and is trimmed to "::1" here.
  std::string_view host = url->host;
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  return loopbackHosts().contains(host);
}

void assertSecureTransport(std::string_view url) {
  auto parsed = RawURL::parse(url);
  // User info is refused even over https, and a URL without a host fails before its scheme is
  // checked.
  if (!parsed || parsed->host.empty() || parsed->userInfo) throw TransportError();
  if (parsed->scheme == "https") return;
  if (parsed->scheme == "http" && isLoopback(url)) return;
  throw TransportError();
}

bool isAllowedOverride(std::string_view text, bool isDebug) {
  auto url = RawURL::parse(text);
  if (!url) return false;
  std::string scheme = url->scheme;
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (scheme != "http" && scheme != "https") return false;
  if (url->host.empty() || url->userInfo || url->query || url->fragment) return false;
  return isDebug || isLoopback(text);
}

std::string resolve(const std::optional<std::string>& environment, const std::optional<std::string>& developerOverride,
                    bool isDebug) {
  if (isDebug && environment && isAllowedOverride(*environment, true)) return *environment;
  if (developerOverride && isAllowedOverride(*developerOverride, isDebug)) return *developerOverride;
  return std::string(defaultBaseURL());
}

std::string_view defaultBaseURL() { return QUELVARIS_DEFAULT_BACKEND_URL; }

HttpTransport& sharedTransport() {
  // Built on first use; the language makes that initialisation happen once even with concurrent
  // callers.
  static CurlTransport transport;
  return transport;
}

HttpReply data(const HttpRequest& request, std::stop_token stop) { return data(request, sharedTransport(), stop); }

HttpReply data(const HttpRequest& request, HttpTransport& transport, std::stop_token stop) {
  if (request.url.empty()) throw TransportError();
  assertSecureTransport(request.url);
  return transport.send(request, stop);
}

}  // namespace quelvaris::ServerOverridePolicy
