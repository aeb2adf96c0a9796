#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Byte strings are std::string throughout: the bytes are opaque, never text.
namespace quelvaris::crypto {

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 of `bytes`.
Digest sha256(std::string_view bytes);
// Lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256Hex(std::string_view bytes);
// HMAC-SHA256 of `message` under `key`.
Digest hmacSha256(std::string_view key, std::string_view message);

// True when `signature` (64 bytes) is a valid Ed25519 signature of `message` under the raw 32-byte `publicKey`.
// Any malformed input gives false.
bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

// Compares two byte strings in time that depends only on their lengths.
bool constantTimeEqual(std::string_view a, std::string_view b);

// `count` bytes from the system's secure random generator. Throws std::runtime_error when it cannot supply them.
std::string randomBytes(std::size_t count);

// The digest as a byte string.
inline std::string bytes(const Digest& digest) { return std::string(digest.begin(), digest.end()); }
// Lower-case hexadecimal of any byte string.
std::string hex(std::string_view bytes);

}  // namespace quelvaris::crypto
