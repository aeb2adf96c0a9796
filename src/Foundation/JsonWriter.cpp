/*
 * Writes JSON text whose bytes match json::dump. escapeJsonString is the one escaping routine. It
 * scans eight bytes at a time for bytes that need an escape and hands runs and escapes to a
 * callback. The three string functions use that callback to append, count or copy into a bounded
 * buffer. JsonWriter appends to text_ and places commas with afterValue_: values and container
 * ends set it, begins and keys clear it, and separate() writes a comma while it is set.
 */
#include "Foundation/JsonWriter.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "Foundation/Json.h"
#include "Foundation/JsonStringBytes.h"
#include "Foundation/Unicode.h"

namespace quelvaris {
namespace {

constexpr char kLowerHexDigits[] = "0123456789abcdef";

// Hands `text` written as a JSON string, quotes included, to `emit` in pieces: runs of bytes as they are and each
// escape. Returns every byte of `text` or'ed together, so a caller can tell whether any is beyond ASCII.
template <class Emit>
unsigned char escapeJsonString(std::string_view text, Emit&& emit) {
  emit(std::string_view("\"", 1));
  // pending is where the run not yet emitted starts; seen collects every byte read, or'ed
  // together.
  std::size_t pending = 0;
  std::uint64_t seen = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // Finds the next byte to escape, and stops at it.
    if (text.size() - i >= sizeof(std::uint64_t)) {
      const std::uint64_t word = loadStringWord(text.data() + i);
      // The whole word goes into seen, including bytes past the stop that the next pass reads
      // again, which or-ing makes harmless.
      seen |= word;
      const std::uint64_t stops = bytesToEscape(word);
      if (stops == 0) {
        i += sizeof word;
        continue;
      }
      // Each marked byte has its high bit set, so countr_zero / 8 is its index: a lowest set bit
      // of 23 means byte 2.
      i += static_cast<std::size_t>(std::countr_zero(stops) / 8);
    } else {
      const auto c = static_cast<unsigned char>(text[i]);
      seen |= c;
      if (!isByteToEscape(c)) {
        ++i;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(text[i]);
    // This piece can be empty when two escapes are adjacent; writeJsonString skips empty pieces.
    emit(text.substr(pending, i - pending));
    pending = ++i;
    char escape[6] = {'\\', 'u', '0', '0', kLowerHexDigits[c >> 4], kLowerHexDigits[c & 0xF]};
    std::size_t length = 2;
    switch (c) {
      case '"':
      case '\\': escape[1] = static_cast<char>(c); break;
      case '\b': escape[1] = 'b'; break;
      case '\t': escape[1] = 't'; break;
      case '\n': escape[1] = 'n'; break;
      case '\f': escape[1] = 'f'; break;
      case '\r': escape[1] = 'r'; break;
      default: length = 6;  // \u00xx
    }
    emit(std::string_view(escape, length));
  }
  emit(text.substr(pending));
  emit(std::string_view("\"", 1));
  // Folds the eight bytes of seen into the lowest by shifting 32, 16 and 8, so its high bit is set
  // when any byte of `text` had one.
  for (unsigned shift = 32; shift >= 8; shift /= 2) seen |= seen >> shift;
  return static_cast<unsigned char>(seen);
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  const unsigned char seen = escapeJsonString(text, [&out](std::string_view piece) { out.append(piece); });
  // Pure ASCII is always valid UTF-8, so validation runs only when a byte is 0x80 or above; the
  // string has already been appended when this throws.
  if (seen >= 0x80 && !unicode::isValidUtf8(text)) throw JsonError("cannot write JSON: a string is not valid UTF-8");
}

std::size_t jsonStringLength(std::string_view text) {
  std::size_t length = 0;
  escapeJsonString(text, [&length](std::string_view piece) { length += piece.size(); });
  return length;
}

char* writeJsonString(char* out, const char* limit, std::string_view text) {
  escapeJsonString(text, [&out, limit](std::string_view piece) {
    // Once a piece has not fit, out stays nullptr and every later piece is ignored; a piece ending
    // exactly at limit fits, since its last byte goes just before limit.
    if (out == nullptr || piece.empty()) return;
    if (piece.size() > static_cast<std::size_t>(limit - out)) {
      out = nullptr;
      return;
    }
    std::memcpy(out, piece.data(), piece.size());
    out += piece.size();
  });
  return out;
}

void JsonWriter::separate() {
  if (afterValue_) text_.push_back(',');
}

void JsonWriter::beginObject() {
  separate();
  text_.push_back('{');
  afterValue_ = false;
}

void JsonWriter::endObject() {
  text_.push_back('}');
  afterValue_ = true;
}

void JsonWriter::beginArray() {
  separate();
  text_.push_back('[');
  afterValue_ = false;
}

void JsonWriter::endArray() {
  text_.push_back(']');
  afterValue_ = true;
}

void JsonWriter::key(std::string_view name) {
  separate();
  appendJsonString(text_, name);
  text_.push_back(':');
  // Clearing afterValue_ keeps separate() from putting a comma between a key and its value.
  afterValue_ = false;
}

void JsonWriter::string(std::string_view text) {
  separate();
  appendJsonString(text_, text);
  afterValue_ = true;
}

void JsonWriter::number(double value) {
  // Checked before separate(), so a refused number leaves no stray comma.
  if (!std::isfinite(value)) throw JsonError("cannot write JSON: not a finite number");
  separate();
  // nlohmann's own formatter: its digits (Grisu2) are not always the shortest that std::to_chars gives, and the
  // text must be the one json::dump writes.
  char buffer[64];
  const char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
  text_.append(buffer, static_cast<std::size_t>(end - buffer));
  afterValue_ = true;
}

void JsonWriter::signedInteger(std::int64_t value) {
  separate();
  char buffer[24];
  // 24 bytes hold the longest int64, -9223372036854775808 at 20 characters, so to_chars cannot run
  // out of room.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  text_.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
  afterValue_ = true;
}

void JsonWriter::unsignedInteger(std::uint64_t value) {
  separate();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  text_.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
  afterValue_ = true;
}

void JsonWriter::boolean(bool value) {
  separate();
  text_.append(value ? "true" : "false");
  afterValue_ = true;
}

void JsonWriter::null() {
  separate();
  text_.append("null");
  afterValue_ = true;
}

void JsonWriter::raw(std::string_view json) {
  separate();
  // The text is copied unchecked; afterValue_ is set as for any other value, so it must be exactly
  // one complete value.
  text_.append(json);
  afterValue_ = true;
}

}  // namespace quelvaris
