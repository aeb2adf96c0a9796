#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Unicode helpers over utf8proc. Strings are UTF-8; functions that transform text repair invalid input first.
namespace quelvaris::unicode {

// The length of the well-formed UTF-8 sequence at byte `i` of `text`, or, when it is ill-formed, minus the length
// of its maximal subpart (the bytes that one U+FFFD replaces).
int sequenceLength(std::string_view text, std::size_t i);

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or code points above U+10FFFF).
bool isValidUtf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD; valid text is returned unchanged.
std::string repairUtf8(std::string_view text);

// `text` whole when it has at most `maxBytes` bytes, else its longest prefix of at most `maxBytes` bytes that ends
// between two UTF-8 sequences, followed by "...": for quoting outside text in a message without quoting all of it.
std::string excerpt(std::string_view text, std::size_t maxBytes);

// Normalization Form C of `text`.
std::string nfc(std::string_view text);

// True when the two strings are canonically equivalent (equal after NFC).
bool canonicallyEqual(std::string_view a, std::string_view b);

// Orders strings by the bytes of their NFC forms: negative, zero or positive like strcmp.
int canonicalCompare(std::string_view a, std::string_view b);

// A strict weak ordering for sorting and map keys under canonical equivalence.
struct CanonicalLess {
  bool operator()(std::string_view a, std::string_view b) const { return canonicalCompare(a, b) < 0; }
};

// Unicode default case folding, NFC-composed, for case-insensitive comparison.
std::string caseFold(std::string_view text);

// True when the two strings are equal ignoring case (after case folding and NFC).
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// `text` with each control character (U+0000 to U+001F, U+007F, U+0080 to U+009F) and each line or paragraph
// separator (U+2028, U+2029) replaced by `replacement` ("" removes them): what is left cannot start a line of its
// own in a terminal or in a reader that honours the Unicode separators. Every other byte, valid UTF-8 or not, is
// kept as it is.
std::string replacingLineBreaksAndControls(std::string_view text, std::string_view replacement);

// Number of extended grapheme clusters (user-perceived characters) in `text`.
std::size_t graphemeCount(std::string_view text);

}  // namespace quelvaris::unicode
