#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace quelvaris {

// The host's replay list: the nonces of the widget commands it has accepted, oldest first, in a JSON array of
// strings, at most `capacity` of them. It holds no lock; the host claims one nonce at a time.
class SeenNonceStore {
 public:
  // The largest list file read; a larger one counts as undecodable.
  static constexpr std::size_t kMaxFileBytes = 64 * 1024 * 1024;

  // A capacity below 0 behaves as 0.
  SeenNonceStore(std::filesystem::path fileURL, std::int64_t capacity);

  // True when `nonce` was new and has been recorded: a missing, unreadable or undecodable list counts as empty (an
  // unreadable or undecodable one is first kept aside, see keepUnreadableBeforeReplacing); the oldest entries are
  // forgotten beyond `capacity`; the list is written atomically (mode 0600). False for an empty nonce (nothing is
  // read or written), for a nonce already in the list (exact text equality; nothing is written), and when the list
  // could not be saved (also when an unreadable one cannot be kept aside, which then stays as it is), so a nonce
  // that is not remembered is never accepted.
  bool claim(std::string_view nonce) const;

  const std::filesystem::path& fileURL() const { return fileURL_; }
  std::int64_t capacity() const { return capacity_; }

 private:
  std::filesystem::path fileURL_;
  std::int64_t capacity_;
};

}  // namespace quelvaris
