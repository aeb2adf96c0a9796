/*
 * Checks the crypto helpers against known answers: SHA-256 and HMAC digests, Ed25519 verification
 * of one fixed signature with single-bit and length tampering, constant-time comparison, and
 * random byte generation.
 */
#include "Foundation/Crypto.h"

#include <gtest/gtest.h>

#include <set>

namespace quelvaris {
namespace {

// Turns each pair of hex digits into one byte. An odd trailing digit is dropped, and a non-hex
// pair makes stoi throw.
std::string unhex(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  return bytes;
}

// HMAC output goes through bytes() and hex() for comparison, and an empty key still yields a
// 32-byte digest.
TEST(CryptoTest, Sha256AndHmacMatchPublishedVectors) {
  EXPECT_EQ(crypto::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(crypto::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(crypto::hex(crypto::bytes(crypto::hmacSha256("Jefe", "what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(crypto::hmacSha256("", "x").size(), 32u);
}

// A signature made with the openssl command-line tool over "hello quelvaris".
const std::string kPublicKey = unhex("04fb042e9c2382359623bdc4bc50ae43134b1e63857f5da4acbd9fd0816f6404");
const std::string kSignature = unhex(
    "928637dc6ecdd3bc90bed731c84df3a5a82e85479c0b2b28ce9e73141ff5a7aae92ed017f6b4d2871d2f6c9a442a519155dd03be73391b8626"
    "dc97a02a5b8b00");

// Changing one bit of the message, the signature or the key each makes verification fail. A key or
// signature one byte short returns false instead of throwing.
TEST(CryptoTest, Ed25519VerifiesOnlyTheSignedMessageUnderItsKey) {
  EXPECT_TRUE(crypto::ed25519Verify(kPublicKey, "hello quelvaris", kSignature));
  EXPECT_FALSE(crypto::ed25519Verify(kPublicKey, "hello quelvariS", kSignature));
  auto flipped = kSignature;
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  EXPECT_FALSE(crypto::ed25519Verify(kPublicKey, "hello quelvaris", flipped));
  auto otherKey = kPublicKey;
  otherKey[0] = static_cast<char>(otherKey[0] ^ 1);
  EXPECT_FALSE(crypto::ed25519Verify(otherKey, "hello quelvaris", kSignature));
  EXPECT_FALSE(crypto::ed25519Verify(kPublicKey.substr(1), "hello quelvaris", kSignature));
  EXPECT_FALSE(crypto::ed25519Verify(kPublicKey, "hello quelvaris", kSignature.substr(1)));
}

// Comparison is false on any length mismatch. Twenty 32-byte draws must all differ, and a
// zero-length request gives an empty string.
TEST(CryptoTest, ConstantTimeEqualAndRandomBytes) {
  EXPECT_TRUE(crypto::constantTimeEqual("", ""));
  EXPECT_TRUE(crypto::constantTimeEqual("abc", "abc"));
  EXPECT_FALSE(crypto::constantTimeEqual("abc", "abd"));
  EXPECT_FALSE(crypto::constantTimeEqual("abc", "ab"));
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) seen.insert(crypto::randomBytes(32));
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_EQ(crypto::randomBytes(0), "");
}

}  // namespace
}  // namespace quelvaris
