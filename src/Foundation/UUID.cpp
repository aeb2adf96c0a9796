/*
 * Makes, reads and writes 16-byte UUIDs in their 36-character dashed hex form. random() fills the
 * bytes from crypto::randomBytes and stamps the version and variant bits, parse() reads the text
 * into bytes, and uuidString() writes them back with uppercase digits.
 */
#include "Foundation/UUID.h"

#include <cstring>

#include "Foundation/AsciiCharacter.h"
#include "Foundation/Crypto.h"

namespace quelvaris {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isDashPosition(std::size_t index) { return index == 8 || index == 13 || index == 18 || index == 23; }

}  // namespace

UUID UUID::random() {
  UUID uuid;
  const auto random = crypto::randomBytes(uuid.bytes.size());
  std::memcpy(uuid.bytes.data(), random.data(), uuid.bytes.size());
  // Keeps the low four bits and sets the high four to 0100, so a random 0xFF becomes 0x4F.
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);  // version 4
  // Keeps the low six bits and sets the top two to 10, so 0xFF becomes 0xBF.
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return uuid;
}

std::optional<UUID> UUID::parse(std::string_view text) {
  // 32 hex digits for the 16 bytes plus 4 dashes make 36, so `byte` never passes 15.
  if (text.size() != 36) return std::nullopt;
  UUID uuid;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (isDashPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = asciiHexDigitValue(text[i]);
    const int low = asciiHexDigitValue(text[i + 1]);
    if (high < 0 || low < 0 || isDashPosition(i + 1)) return std::nullopt;
    uuid.bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  return uuid;
}

std::string UUID::uuidString() const {
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 land at text offsets 8, 13, 18 and 23, the offsets
    // parse() requires.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHexDigits[bytes[i] >> 4];
    text += kHexDigits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace quelvaris
