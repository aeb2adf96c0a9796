#pragma once

// GCC 12 reports false dangling pointers inside simdjson's inlined iterators at -O2.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#include <simdjson.h>
#pragma GCC diagnostic pop

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "Foundation/JsonFwd.h"

// Fast strict reading of large JSON documents with simdjson: the text is parsed once into the parser's tape, and
// readers walk it straight into their own structures instead of building a document. The rules are those of
// Json.h: integer fields take exact integers in range, doubles accept integers, a null member counts as missing,
// and when a key repeats the last value counts.
namespace quelvaris::json_tape {

using Element = simdjson::dom::element;
using Object = simdjson::dom::object;
using Array = simdjson::dom::array;

// The spare capacity after a text that lets a Document read it in place.
inline constexpr std::size_t kSpareCapacity = simdjson::SIMDJSON_PADDING;

// One parsed document; its elements are valid while it lives. The parser stays inside the library, whose build of
// simdjson may lay it out differently from a caller's.
class Document {
 public:
  // Parses `text`, refusing what json::parse refuses (malformed text, trailing bytes, invalid UTF-8, more than
  // json::kNestingLimit levels of nesting; a leading byte order mark is skipped), and also numbers that a double
  // cannot hold (1e400) and integers beyond 64 bits. Throws JsonError.
  explicit Document(std::string_view text);
  // The same, reading `text` in place when its capacity leaves kSpareCapacity spare bytes (see readFile).
  explicit Document(const std::string& text);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  Element root() const { return root_; }

 private:
  void parse(std::string_view text, std::size_t spare);

  std::unique_ptr<simdjson::dom::parser> parser_;
  Element root_;
};

// The value as an object or an array. Throws JsonError naming `what` for any other type.
Object object(Element value, std::string_view what);
Array array(Element value, std::string_view what);

// A number as a double (integers converted). Throws JsonError naming `what` for any other type.
double number(Element value, std::string_view what);

// A number whose value is an exact integer in T's range (2, 2.0 and 1e3 all read as integers). T is int32_t,
// uint32_t, int64_t or uint64_t. Throws JsonError naming `what` for fractions, values out of range and non-numbers.
template <class T>
T integer(Element value, std::string_view what);

// A string, valid UTF-8. Throws JsonError naming `what` for any other type.
std::string_view string(Element value, std::string_view what);

// The values of the members named `names`, in that order: nullopt for a member that is missing or null.
template <std::size_t N>
std::array<std::optional<Element>, N> members(Object object, const std::array<std::string_view, N>& names) {
  std::array<std::optional<Element>, N> values;
  for (const auto field : object) {
    for (std::size_t i = 0; i < N; ++i) {
      if (field.key != names[i]) continue;
      values[i] = field.value.is_null() ? std::nullopt : std::optional(field.value);
      break;
    }
  }
  return values;
}

// `value` when present, else throws JsonError: `name` is missing.
Element required(const std::optional<Element>& value, std::string_view name);

// The value as the document json::parse gives for the same text, for readers written over Json.
Json toJson(Element value);

}  // namespace quelvaris::json_tape
