/*
 * Splits URL text into RawURL parts without decoding or normalising, and spells it back. parse
 * first rejects any character outside the URL alphabet, then peels parts off from the outside in:
 * scheme, fragment, query, then the authority (which parseAuthority splits into user info, host
 * and port), leaving the path. Bracket checks at each stage confine '[' and ']' to an IP literal
 * host. Empty and absent parts are kept apart by std::optional, so text() can restore every
 * separator.
 */
#include "Transport/RawURL.h"

#include <arpa/inet.h>

#include <string>

namespace quelvaris {
namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}
bool isGenDelim(char c) {
  switch (c) {
    case ':': case '/': case '?': case '#': case '[': case ']': case '@':
      return true;
    default:
      return false;
  }
}
bool isSchemeChar(char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; }

// Every character is in the URL alphabet and every "%" starts a complete escape.
bool hasOnlyURLCharacters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // An escape needs two more characters: for "%4" at the end, i + 2 equals the size and the
      // text is rejected.
      if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
      i += 2;
    } else if (!isUnreserved(c) && !isSubDelim(c) && !isGenDelim(c)) {
      return false;
    }
  }
  return true;
}

bool hasBracket(std::string_view text) { return text.find_first_of("[]") != std::string_view::npos; }

// "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
bool isIPvFuture(std::string_view text) {
  // "v1.fe80" passes because the hex run "1" ends at a dot and a non-empty allowed tail follows;
  // "v.x" fails because no hex digit follows the v.
  if (text.empty() || (text[0] != 'v' && text[0] != 'V')) return false;
  std::size_t i = 1;
  while (i < text.size() && isHexDigit(text[i])) ++i;
  if (i == 1 || i >= text.size() || text[i] != '.') return false;
  std::string_view tail = text.substr(i + 1);
  if (tail.empty()) return false;
  for (char c : tail) {
    if (!isUnreserved(c) && !isSubDelim(c) && c != ':') return false;
  }
  return true;
}

bool isIPLiteralContent(std::string_view text) {
  if (isIPvFuture(text)) return true;
  in6_addr address{};
  return inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

bool isValidPort(std::string_view port) {
  // An empty port is accepted, matching the bare ':' that RawURL keeps. The check after each digit
  // stops "65536" at its last digit, long before the value can overflow.
  unsigned long value = 0;
  for (char c : port) {
    if (!isDigit(c)) return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

// Fills host, port and user info from the authority text; false when it is malformed.
bool parseAuthority(std::string_view authority, RawURL& url) {
  std::string_view hostPort = authority;
  // Splits at the first '@'; any later '@' stays in hostPort and is rejected.
  if (auto at = authority.find('@'); at != std::string_view::npos) {
    std::string_view userInfo = authority.substr(0, at);
    hostPort = authority.substr(at + 1);
    if (hostPort.find('@') != std::string_view::npos || hasBracket(userInfo)) return false;
    url.userInfo = std::string(userInfo);
  }
  std::string_view afterHost;
  if (!hostPort.empty() && hostPort[0] == '[') {
    auto close = hostPort.find(']');
    // For "[::1]:80" the text between the brackets, "::1", is checked, the host keeps "[::1]", and
    // ":80" is left for the port.
    if (close == std::string_view::npos || !isIPLiteralContent(hostPort.substr(1, close - 1))) return false;
    url.host = std::string(hostPort.substr(0, close + 1));
    afterHost = hostPort.substr(close + 1);
    if (!afterHost.empty() && afterHost[0] != ':') return false;
  } else {
    // The first colon ends a non-bracketed host; with no colon, substr takes the whole text as the
    // host.
    auto colon = hostPort.find(':');
    std::string_view host = hostPort.substr(0, colon);
    if (hasBracket(host)) return false;
    url.host = std::string(host);
    if (colon != std::string_view::npos) afterHost = hostPort.substr(colon);
  }
  if (!afterHost.empty()) {
    // afterHost starts with ':', so "h:8080" gives port "8080" and "h:" gives an empty port.
    std::string_view port = afterHost.substr(1);
    if (!isValidPort(port)) return false;
    url.port = std::string(port);
  }
  return true;
}

}  // namespace

std::optional<RawURL> RawURL::parse(std::string_view text) {
  if (text.empty() || !hasOnlyURLCharacters(text)) return std::nullopt;
  RawURL url;
  std::string_view rest = text;

  // A scheme is taken only when the leading run of scheme characters ends at ':'; in "ab/c:d" the
  // '/' ends the run first, so there is no scheme.
  if (isAlpha(rest[0])) {
    std::size_t i = 1;
    while (i < rest.size() && isSchemeChar(rest[i])) ++i;
    if (i < rest.size() && rest[i] == ':') {
      url.scheme = std::string(rest.substr(0, i));
      rest.remove_prefix(i + 1);
    }
  }
  // The fragment is split off before the query, so a '?' after '#' stays in the fragment.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    std::string_view fragment = rest.substr(hash + 1);
    if (fragment.find('#') != std::string_view::npos || hasBracket(fragment)) return std::nullopt;
    url.fragment = std::string(fragment);
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    std::string_view query = rest.substr(question + 1);
    if (hasBracket(query)) return std::nullopt;
    url.query = std::string(query);
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    url.hasAuthority = true;
    if (!parseAuthority(rest.substr(0, slash), url)) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  if (hasBracket(rest)) return std::nullopt;
  // Without a scheme or authority, a colon in the first segment would make the text ambiguous with a scheme.
  if (url.scheme.empty() && !url.hasAuthority && rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
    // "1a:b" ends here: its leading digit rules out a scheme and its first segment holds ':'.
    return std::nullopt;
  }
  url.path = std::string(rest);
  return url;
}

// Because user info, port, query and fragment are optional, "@", ":", "?" and "#" with empty
// content come back as written.
std::string RawURL::text() const {
  std::string result;
  if (!scheme.empty()) result += scheme + ":";
  if (hasAuthority) {
    result += "//";
    if (userInfo) result += *userInfo + "@";
    result += host;
    if (port) result += ":" + *port;
  }
  result += path;
  if (query) result += "?" + *query;
  if (fragment) result += "#" + *fragment;
  return result;
}

}  // namespace quelvaris
