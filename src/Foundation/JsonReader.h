#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Foundation/JsonFwd.h"

namespace quelvaris {

// Strict pull reading of one JSON text: the caller walks the text value by value and builds its own structures
// straight from it, with no document in between, so reading a large file takes little memory beyond its text.
//
// The reader refuses what json::parse refuses (malformed text, invalid UTF-8, lone surrogate escapes, nesting
// deeper than json::kNestingLimit, trailing text), and also numbers that a double cannot hold (1e400; 1e-400 reads
// as 0) and integers beyond 64 bits. The type rules are those of Json.h: integer fields take exact integers in
// range however they are written (2, 2.0 and 1e3), doubles accept integers. Every refusal throws JsonError; a reader
// that has thrown must not be used again.
class JsonReader {
 public:
  enum class Kind { object, array, string, number, boolean, null };

  // Reads `text`, which must outlive the reader. A leading byte order mark is skipped.
  explicit JsonReader(std::string_view text);

  // The kind of the next value, without reading it. Throws at the end of the text or at a character that starts
  // no value.
  Kind peek();

  // Reads the next value when it is null, and says whether it was.
  bool skipNull();

  // Opens the object that must come next (else throws naming `what`). nextKey then gives each member's key in
  // turn, or nullopt once the object has closed; the caller reads or skips the member's value before asking for
  // the next key. A key stays valid until the reader reads another string.
  void beginObject(std::string_view what);
  std::optional<std::string_view> nextKey();

  // Opens the array that must come next (else throws naming `what`). nextElement then says whether another element
  // follows, which the caller reads before asking again, or closes the array and says false.
  void beginArray(std::string_view what);
  bool nextElement();

  // The next value, which must have the named type (else throws naming `what`). A string stays valid until the
  // reader reads another string. integer's T is int32_t, uint32_t, int64_t or uint64_t; values that are not exact
  // integers in its range are refused.
  double number(std::string_view what);
  // The next value, which must be a number (else throws naming `what`), as written: for a caller whose rules for
  // numbers depend on their form. The text is checked as JSON but not converted.
  std::string_view numberText(std::string_view what);
  template <class T>
  T integer(std::string_view what);
  bool boolean(std::string_view what);
  std::string_view string(std::string_view what);
  // The next value as a string of its own, or nullopt when it is null: an optional field. Other types throw
  // naming `what`.
  std::optional<std::string> optionalString(std::string_view what);

  // Reads over the next value, checking it as strictly as any other.
  void skip();

  // The next value as the document json::parse gives for the same text (last value of a repeated key).
  Json value();

  // Throws unless only whitespace follows the value read.
  void finish();

  // How many bytes of the text have been read, the byte order mark included: a caller that checked a value can
  // take its exact text from the offsets before and after it and read that text again later.
  std::size_t offset() const { return static_cast<std::size_t>(position_ - begin_); }
  // The whole text the reader reads, the byte order mark included, as offset() counts it.
  std::string_view text() const { return std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)); }
  // The last string or key read as it stands in the text between its quotes, escapes as written: a view of the
  // text, so it stays valid while the text does, and a caller can tell where a key stood.
  std::string_view lastStringAsWritten() const { return written_; }

  // The text of a string from `written`, as lastStringAsWritten() gave it and in a text that is still there (its
  // closing quote follows it), with its escapes undone: `written` itself when it holds none, else `scratch`
  // holding the text.
  static std::string_view unescaped(std::string_view written, std::string& scratch);

 private:
  // The text of one number and what its form says of it.
  struct NumberText {
    const char* begin;
    const char* end;
    bool integral;  // no fraction and no exponent
  };
  // An integral number's value: its magnitude and sign.
  struct IntegerValue {
    std::uint64_t magnitude;
    bool negative;
  };

  char nextSignificant();
  void expect(char c, std::string_view what, std::string_view expected);
  void enterContainer();
  void leaveContainer();
  void literal(std::string_view word);
  NumberText scanNumber(std::string_view what);
  static IntegerValue integerValue(const NumberText& text);
  static double doubleValue(const NumberText& text);
  std::string_view readString();
  // Appends to `out` the text of the string that continues at `p`, escapes undone, checking it as strictly as any
  // read; returns where its closing quote stands. Throws JsonError when it is malformed or reaches `end` first.
  static const char* unescape(const char* p, const char* end, std::string& out);

  const char* begin_;
  const char* position_;
  const char* end_;
  std::size_t depth_ = 0;
  // Set between opening a container and reading its first member or element.
  bool atFirst_ = false;
  // The text of the last string that held escapes.
  std::string unescaped_;
  // The last string read, as written.
  std::string_view written_;
};

}  // namespace quelvaris
