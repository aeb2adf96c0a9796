#pragma once

namespace quelvaris {

// Character classes of the ASCII range only. Unlike <cctype>, they never depend on the C locale: a byte at or
// above 0x80 (any part of a multi-byte UTF-8 character) is in none of them.

constexpr bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool isAsciiLetterOrDigit(unsigned char c) { return isAsciiLetter(c) || isAsciiDigit(c); }
// The value of a hexadecimal digit of either case, or -1 for any other character.
constexpr int asciiHexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Space, tab, line feed, vertical tab, form feed and carriage return: what isspace() accepts in the "C" locale.
constexpr bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace quelvaris
