#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace quelvaris {

// Appends `text` to `out` as the JSON string json::dump writes: quoted, with the short escapes where JSON has one,
// \u00xx (lower-case hex) for the other control characters, and everything else (U+007F and all non-ASCII text
// included) as it is. Throws JsonError when `text` is not valid UTF-8.
void appendJsonString(std::string& out, std::string_view text);
// The length of `text` written as appendJsonString writes it, quotes included.
std::size_t jsonStringLength(std::string_view text);
// Writes `text` as appendJsonString does at `out` and returns where it ends, or nullptr when it would pass `limit`,
// which it never writes at or past. `text` must be valid UTF-8: it is not checked.
char* writeJsonString(char* out, const char* limit, std::string_view text);

// Compact JSON text written as it is produced, without building a document first. The bytes are exactly those
// that json::dump writes for the same values in the same order (numbers included: 1.0, 0.1, 1e+21, 5e-324, -0.0),
// so a file written either way is the same file.
//
// Callers write well-formed sequences: a value after key() or inside an array, balanced begin/end calls. Strings
// and keys must be valid UTF-8 and doubles finite; anything else throws JsonError, like json::dump, and leaves the
// text incomplete.
class JsonWriter {
 public:
  // Reserves room for `bytes` of text.
  void reserve(std::size_t bytes) { text_.reserve(bytes); }

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();

  // The name of the next member of the object being written.
  void key(std::string_view name);

  void string(std::string_view text);
  void number(double value);
  template <std::integral Integer>
    requires(!std::same_as<Integer, bool>)
  void integer(Integer value) {
    if constexpr (std::signed_integral<Integer>) {
      signedInteger(value);
    } else {
      unsignedInteger(value);
    }
  }
  void boolean(bool value);
  void null();
  // A complete JSON value in compact form (for instance json::dump's text), copied as it is.
  void raw(std::string_view json);

  const std::string& text() const { return text_; }
  // Hands the text written so far to `sink` and empties it, keeping its memory for what follows: a large document
  // can be written out in pieces.
  template <class Sink>
  void drainTo(Sink&& sink) {
    sink(std::string_view(text_));
    text_.clear();
  }
  std::string take() { return std::move(text_); }

 private:
  void signedInteger(std::int64_t value);
  void unsignedInteger(std::uint64_t value);
  // Writes the comma that separates a value from the one before it.
  void separate();

  std::string text_;
  // A value has just ended, so the next key or array element needs a comma first.
  bool afterValue_ = false;
};

}  // namespace quelvaris
