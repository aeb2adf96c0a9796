/*
 * Checks, repairs and measures UTF-8 text by hand, and normalizes or case-folds it through
 * utf8proc. sequenceLength is the one decoder of byte sequences: isValidUtf8 walks it to the end,
 * and repairUtf8 uses its negative results to know how many bytes each replacement covers. Every
 * utf8proc call goes through map or graphemeCount, and both repair their input first, so the
 * library only ever sees well-formed text. replacingLineBreaksAndControls and excerpt work on raw
 * bytes and repair nothing.
 */
#include "Foundation/Unicode.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace quelvaris::unicode {
namespace {

// The bytes that repairUtf8 appends in place of each ill-formed subpart.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Runs utf8proc_map with the given option flags on the repaired text; empty text returns at once
// without calling the library. The unique_ptr takes the malloc'd output before the error check, so
// the output is freed on the throwing path as well.
std::string map(std::string_view text, int options) {
  const std::string valid = repairUtf8(text);
  if (valid.empty()) return valid;
  utf8proc_uint8_t* output = nullptr;
  const auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                                   static_cast<utf8proc_ssize_t>(valid.size()), &output,
                                   static_cast<utf8proc_option_t>(options));
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(output, &std::free);
  if (length < 0) throw std::runtime_error(utf8proc_errmsg(length));
  return std::string(reinterpret_cast<const char*>(output), static_cast<std::size_t>(length));
}

}  // namespace

// Precondition: i < text.size(). The allowed range of the second byte narrows with the lead byte,
// and every later byte must be 80 to BF. A failure at the k-th byte returns -k, so the bytes
// before it form one subpart. For example, E2 82 41 gives -2 and 41 is then read afresh; ED A0
// gives -1 because A0 is above 9F, and A0 then gives -1 of its own as a stray continuation byte.
int sequenceLength(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return 1;
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlongs
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlongs
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (int k = 1; k < length; ++k) {
    // Running off the end counts as ill-formed at that byte, so a truncated sequence at the end of
    // the text is one subpart.
    if (i + static_cast<std::size_t>(k) >= text.size()) return -k;
    const auto byte = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (byte < lo || byte > hi) return -k;
  }
  return length;
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const int length = sequenceLength(text, i);
    if (length < 0) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

std::string excerpt(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  // The backing off stops at a lead byte, at the start of the text, or after three steps. For
  // example, with maxBytes 5 on four ASCII bytes followed by E2 82 AC, text[5] is 82, so end moves
  // to 4, where E2 stops it, and four bytes plus "..." are returned.
  std::size_t end = maxBytes;
  // Back off the continuation bytes of a sequence that the cut would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80 && maxBytes - end < 3) --end;
  return std::string(text.substr(0, end)) + "...";
}

std::string repairUtf8(std::string_view text) {
  // Valid text is copied without the second pass. Otherwise each subpart reported by
  // sequenceLength becomes one replacement, and every step advances by at least one byte.
  if (isValidUtf8(text)) return std::string(text);
  std::string repaired;
  repaired.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const int length = sequenceLength(text, i);
    if (length > 0) {
      repaired.append(text.substr(i, static_cast<std::size_t>(length)));
      i += static_cast<std::size_t>(length);
    } else {
      repaired.append(kReplacement);
      i += static_cast<std::size_t>(-length);
    }
  }
  return repaired;
}

std::string nfc(std::string_view text) { return map(text, UTF8PROC_STABLE | UTF8PROC_COMPOSE); }

// Byte-equal strings are taken as equal without normalizing either one.
bool canonicallyEqual(std::string_view a, std::string_view b) { return a == b || nfc(a) == nfc(b); }

int canonicalCompare(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  return nfc(a).compare(nfc(b));
}

std::string caseFold(std::string_view text) {
  return map(text, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return caseFold(a) == caseFold(b); }

// Counts one cluster for the first code point and one more at each break that utf8proc reports
// between neighbours. The state carries across calls, so breaks that depend on more than two code
// points come out right. Empty text gives 0.
std::size_t graphemeCount(std::string_view text) {
  const std::string valid = repairUtf8(text);
  std::size_t count = 0;
  utf8proc_int32_t state = 0;
  utf8proc_int32_t previous = -1;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(valid.data());
  for (std::size_t i = 0; i < valid.size();) {
    utf8proc_int32_t codepoint = 0;
    const auto length = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(valid.size() - i), &codepoint);
    if (length <= 0) break;  // cannot happen on repaired text
    if (previous < 0 || utf8proc_grapheme_break_stateful(previous, codepoint, &state)) ++count;
    previous = codepoint;
    i += static_cast<std::size_t>(length);
  }
  return count;
}

// Works byte by byte without decoding, so invalid UTF-8 passes through unchanged. at() yields 0
// past the end, which no test matches, so a truncated C2 or E2 sequence at the end is kept.
std::string replacingLineBreaksAndControls(std::string_view text, std::string_view replacement) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto at = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
    // U+0080 to U+009F are encoded as C2 80 to C2 9F; U+2028 and U+2029 as E2 80 A8 and E2 80 A9.
    std::size_t length = 0;
    if (byte < 0x20 || byte == 0x7F) {
      length = 1;
    } else if (byte == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) {
      length = 2;
    } else if (byte == 0xE2 && at(1) == 0x80 && (at(2) == 0xA8 || at(2) == 0xA9)) {
      length = 3;
    }
    if (length == 0) {
      kept += text[i];
    } else {
      kept += replacement;
      // The loop's own ++i steps over the last byte, so a three-byte match advances by three in
      // all.
      i += length - 1;
    }
  }
  return kept;
}

}  // namespace quelvaris::unicode
