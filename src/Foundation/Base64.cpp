/*
 * Encodes bytes as padded standard Base64 and decodes such text strictly. Both directions share
 * kAlphabet, and kDecode is built from it at compile time as the inverse lookup. The encoder packs
 * each three bytes into 24 bits and emits four 6-bit digits; the decoder reverses this four digits
 * at a time.
 */
#include "Foundation/Base64.h"

#include <array>

namespace quelvaris {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> makeDecodeTable() {
  std::array<int, 256> table{};
  // Every byte outside the alphabet, '=' included, maps to -1, which the decoder rejects.
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr auto kDecode = makeDecodeTable();

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string text;
  // Example: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters, two full groups.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    text += kAlphabet[v >> 18];
    text += kAlphabet[(v >> 12) & 63];
    text += kAlphabet[(v >> 6) & 63];
    text += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    text += kAlphabet[v >> 18];
    text += kAlphabet[(v >> 12) & 63];
    // One leftover byte gives two digits and "==", two bytes give three digits and "=": "M"
    // encodes as "TQ==".
    text += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int padding = 0;
    if (last) {
      // Padding counts only in the last group; a '=' anywhere else fails the table lookup and
      // returns nullopt.
      if (text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    }
    unsigned v = 0;
    for (int j = 0; j < 4 - padding; ++j) {
      const int digit = kDecode[static_cast<unsigned char>(text[i + static_cast<std::size_t>(j)])];
      if (digit < 0) return std::nullopt;
      v = v << 6 | static_cast<unsigned>(digit);
    }
    v <<= 6 * padding;
    // Bits beyond the last whole byte must be zero, or two texts would decode to the same bytes.
    if ((padding == 1 && (v & 0xFF) != 0) || (padding == 2 && (v & 0xFFFF) != 0)) return std::nullopt;
    bytes += static_cast<char>(v >> 16);
    if (padding < 2) bytes += static_cast<char>((v >> 8) & 0xFF);
    if (padding < 1) bytes += static_cast<char>(v & 0xFF);
  }
  return bytes;
}

}  // namespace quelvaris
