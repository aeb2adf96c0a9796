#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quelvaris {

// The bytes of JSON strings as their reader and writer see them, eight at a time: in long strings nearly every byte
// stands as it is, and the first one that does not is found without looking at each byte in turn.

// The eight bytes at `p` as one word, the first of them lowest.
inline std::uint64_t loadStringWord(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// The bytes of `word` that a JSON string cannot hold as they stand (below 0x20, the quote and the backslash), each
// as its high bit. The first of them is exact; bytes after it may be marked too, which no caller looks at.
// (x - n in each byte) & ~x marks a byte below n <= 0x80, and a borrow only ever comes from such a byte; the quote
// and the backslash are the bytes that xor to a zero.
constexpr std::uint64_t bytesToEscape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  const auto below = [](std::uint64_t x, std::uint64_t n) { return (x - kOnes * n) & ~x; };
  return (below(word, 0x20) | below(word ^ (kOnes * '"'), 1) | below(word ^ (kOnes * '\\'), 1)) &
         (kOnes * 0x80);
}

// True for the bytes that a JSON string cannot hold as they stand: below 0x20, the quote and the backslash.
constexpr bool isByteToEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// True for the bytes a string can hold as they are and that stand for themselves alone: printable ASCII other than
// the quote and the backslash.
constexpr bool isPlainStringByte(unsigned char c) { return c < 0x80 && !isByteToEscape(c); }

// The first byte from `p` on that is not a plain string byte, or `end` when there is none before it.
inline const char* skipPlainStringBytes(const char* p, const char* end) {
  for (; end - p >= static_cast<std::ptrdiff_t>(sizeof(std::uint64_t)); p += sizeof(std::uint64_t)) {
    const std::uint64_t word = loadStringWord(p);
    const std::uint64_t stops = bytesToEscape(word) | (word & 0x8080808080808080);
    if (stops != 0) return p + std::countr_zero(stops) / 8;
  }
  while (p != end && isPlainStringByte(static_cast<unsigned char>(*p))) ++p;
  return p;
}

}  // namespace quelvaris
