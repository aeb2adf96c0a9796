/*
 * Wraps OpenSSL for hashing, HMAC, Ed25519 verification, timing-independent comparison and secure
 * random bytes, all over std::string byte strings. Hash and HMAC fill a fixed 32-byte Digest and
 * throw std::runtime_error when OpenSSL fails or reports another length; verification and
 * comparison answer false instead.
 */
#include "Foundation/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

namespace quelvaris::crypto {

Digest sha256(std::string_view bytes) {
  Digest digest{};
  unsigned int length = 0;
  // Throwing on a short length keeps a partly filled Digest from passing as a hash.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size())
    throw std::runtime_error("SHA-256 failed");
  return digest;
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // Each byte gives two digits, high nibble first: 0x3A becomes "3a".
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

std::string sha256Hex(std::string_view bytes) { return hex(crypto::bytes(sha256(bytes))); }

Digest hmacSha256(std::string_view key, std::string_view message) {
  Digest digest{};
  unsigned int length = 0;
  // HMAC() with an empty key needs a non-null pointer.
  static const unsigned char kEmpty = 0;
  const auto* keyBytes = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
  if (HMAC(EVP_sha256(), keyBytes, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
           message.size(), digest.data(), &length) == nullptr ||
      length != digest.size())
    throw std::runtime_error("HMAC-SHA256 failed");
  return digest;
}

bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  // Wrong lengths return false before OpenSSL sees them, matching what a raw Ed25519 key and
  // signature must be.
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
                                  publicKey.size()),
      &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, so the digest argument stays null and the whole message goes
  // to EVP_DigestVerify in one call.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Equal empty strings return before CRYPTO_memcmp; unequal lengths already returned false, so
  // only the length can show through timing.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string randomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  // A count of zero asks nothing of the generator and gives an empty string.
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("the secure random generator failed");
  return bytes;
}

}  // namespace quelvaris::crypto
