#include "Foundation/JsonWriter.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "Foundation/Json.h"
#include "Foundation/Unicode.h"

namespace quelvaris {
namespace {

constexpr char kLowerHexDigits[] = "0123456789abcdef";

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t pending = 0;
  unsigned char seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    seen |= c;
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(pending, i - pending));
    pending = i + 1;
    out.push_back('\\');
    switch (c) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\b': out.push_back('b'); break;
      case '\t': out.push_back('t'); break;
      case '\n': out.push_back('n'); break;
      case '\f': out.push_back('f'); break;
      case '\r': out.push_back('r'); break;
      default:
        out.append("u00");
        out.push_back(kLowerHexDigits[c >> 4]);
        out.push_back(kLowerHexDigits[c & 0xF]);
    }
  }
  if (seen >= 0x80 && !unicode::isValidUtf8(text)) throw JsonError("cannot write JSON: a string is not valid UTF-8");
  out.append(text.substr(pending));
  out.push_back('"');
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
  afterValue_ = false;
}

void JsonWriter::string(std::string_view text) {
  separate();
  appendJsonString(text_, text);
  afterValue_ = true;
}

void JsonWriter::number(double value) {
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
  text_.append(json);
  afterValue_ = true;
}

}  // namespace quelvaris
