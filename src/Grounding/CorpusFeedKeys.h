#pragma once

#include <map>
#include <string>

namespace quelvaris {

// The signing keys a feed may be signed with: key id -> standard Base64 of a raw 32-byte Ed25519 public key.
struct CorpusFeedKeys {
  std::map<std::string, std::string> keys;

  // The one built-in key, a build setting (QUELVARIS_FEED_KEY_ID, QUELVARIS_FEED_PUBLIC_KEY). Its default is a
  // valid curve point derived from a hash, whose private half nobody holds: no feed verifies until the backend's
  // real key is configured.
  static const CorpusFeedKeys& pinned();

  friend bool operator==(const CorpusFeedKeys&, const CorpusFeedKeys&) = default;
};

}  // namespace quelvaris
