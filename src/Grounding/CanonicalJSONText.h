#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace quelvaris {

class JsonReader;

// The canonical bytes (CanonicalJSONValue::canonicalBytes) of one JSON value held as text, found without building
// the value: the signed form of feed records that may be as large as the feed.
//
// Reading the text once orders each object's members by their keys, keeps the last member of a repeated key (as a
// document does) and measures every value's canonical length; bytes() then writes each byte straight to its place
// in one more pass over the text. So time is in proportion to the text, besides ordering each object's members:
// O(n log n) comparisons at most, and about n when they arrive in order, reversed, all of one key, or in order but
// for one. Keys without escapes are compared as they stand in the text; a key with escapes is undone once, as it is
// read, and compared so. Memory besides the text: while reading, 12 bytes for each member of the objects open at a
// time and the text of those of their keys that hold escapes (no longer than as written); while an object is
// ordered, 4 more bytes for each of its members and at most 2 for each of its distinct keys; kept until the value
// is let go, 4 bytes for each object with members and for each member of an object whose members did not arrive in
// ascending order; then the bytes themselves, never longer than the text. A key repeated right after itself
// replaces the member before it as it is read, so a run of one key, however long, takes the room of two members.
class CanonicalJSONText {
 public:
  // Reads the next value of `reader`, checking its text as strictly as any read, numbers only as JSON text (1e400
  // is a number like any other; only the domain tells numbers apart). The text `reader` reads must outlive this
  // value and stay as it is. Throws JsonError for malformed text or when the text from the value on is 2 GiB or
  // longer.
  explicit CanonicalJSONText(JsonReader& reader);

  // The value's text as received.
  std::string_view text() const { return text_; }

  // Whether every number that counts, a repeated key counting with its last value alone, is an integer within the
  // signed 64-bit range written without fraction or exponent.
  bool inDomain() const { return inDomain_; }

  // The canonical bytes. Throws CanonicalJSONValue::OutOfDomainError naming the first number outside the domain,
  // in the order of the canonical bytes, when !inDomain(). Every byte is written within the length the first
  // reading measured, and the bytes must fill it: a text that reads otherwise now (one changed since) throws
  // std::logic_error.
  std::string bytes() const;

  // The canonical bytes of the one JSON value that `text` holds; throws as the constructor and bytes() do, and
  // JsonError for text after the value.
  static std::string of(std::string_view text);

  // Reads over the next value of `reader`, checking it as the constructor does, and nothing more. Takes no memory
  // beyond the reader's.
  static void check(JsonReader& reader);

 private:
  class Measure;
  class Place;

  std::string_view text_;
  std::size_t size_ = 0;
  bool inDomain_ = true;
  // For each object with members, in the order they open in the text: kInOrder when its keys arrived in ascending
  // order, each once, else where the places of its members start in places_.
  std::deque<std::uint32_t> objects_;
  // For the members of such an object that is not in order, in text order: where a member goes, counted from the
  // object's opening brace; or, for members that a later member of the same key replaces, how many of them come one
  // after the other (one entry for a key repeated many times over).
  std::deque<std::uint32_t> places_;
};

}  // namespace quelvaris
