#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelvaris {

// An absolute or relative URL split into its parts exactly as written (RFC 3986 generic syntax, nothing decoded,
// nothing normalised). The transport policy judges addresses on this raw form so that what it checks is the very
// text the HTTP client is handed: a host spelled with percent escapes or in another case is simply not one of the
// names the policy knows.
struct RawURL {
  // The scheme as written ("HTTPS" stays upper-case); empty when the text has none.
  std::string scheme;
  // True when the text has an authority ("//" after the scheme).
  bool hasAuthority = false;
  // The text before "@" in the authority (user name and password); nullopt when there is no "@".
  std::optional<std::string> userInfo;
  // The host as written; an IP literal keeps its brackets ("[::1]"). Empty when there is none.
  std::string host;
  // The digits after the host's ":" (possibly empty); nullopt when there is no ":".
  std::optional<std::string> port;
  std::string path;
  // The text after "?" up to "#"; nullopt when there is no "?".
  std::optional<std::string> query;
  // The text after "#"; nullopt when there is no "#".
  std::optional<std::string> fragment;

  // Splits `text`. Returns nullopt for empty text, for any character outside the URL alphabet (spaces, controls,
  // non-ASCII, "\" and the like), a "%" not followed by two hexadecimal digits, a second "@" or "#", brackets
  // anywhere but around an IP literal host, an IP literal that is not a valid IPv6 or IPvFuture address, a
  // host with characters a host may not hold, and a port that is not digits or exceeds 65535.
  static std::optional<RawURL> parse(std::string_view text);

  // The text the parts spell, which for a parsed value is the text it was parsed from.
  std::string text() const;

  friend bool operator==(const RawURL&, const RawURL&) = default;
};

}  // namespace quelvaris
