#include "Grounding/CanonicalJSONText.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include "Foundation/Json.h"
#include "Foundation/JsonReader.h"
#include "Foundation/JsonWriter.h"
#include "Grounding/CanonicalJSONValue.h"

namespace quelvaris {
namespace {

// Offsets and lengths within a value take 31 bits, leaving the top bit for a flag.
constexpr std::uint32_t kFlag = 0x80000000u;
constexpr std::size_t kLongestText = kFlag - 1;
constexpr std::uint32_t kInOrder = 0xFFFFFFFFu;
constexpr std::uint32_t kDropped = 0xFFFFFFFFu;

// The integer a number's text stands for when it lies in the domain: written without fraction or exponent and
// within 64 signed bits ("-0" is 0).
std::optional<std::int64_t> domainInteger(std::string_view text) {
  if (text.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// The canonical length of a string read as `text` from JSON text where it stands as `written`. One written without
// escapes holds none of the bytes the canonical form escapes, since JSON text cannot hold them raw: it stands as
// written.
std::size_t canonicalStringLength(std::string_view text, std::string_view written) {
  return text.size() == written.size() ? text.size() + 2 : jsonStringLength(text);
}

// Writes the canonical form of that string at `at`; returns where it ends.
char* writeCanonicalString(char* at, std::string_view text, std::string_view written) {
  if (text.size() != written.size()) return writeJsonString(at, text);
  *at++ = '"';
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  at += text.size();
  *at++ = '"';
  return at;
}

// Reads the next value of `reader`, checking it as strictly as any read but taking numbers as written, and tells
// `visitor` what it holds, in text order. The visitor makes a Value of each value: of a scalar through literal()
// (null, true, false), number() (its text) or string() (its text, escapes undone, and its text as written); of an
// array through beginArray(), then element() before and add() after each element, then end(); of an object likewise
// through beginObject(), member() before each member's value with its key (escapes undone, and as written), add()
// and end(). This is the one reading of JSON text here: each visitor below is one use of it.
template <class Visitor>
typename Visitor::Value walk(JsonReader& reader, Visitor& visitor) {
  switch (reader.peek()) {
    case JsonReader::Kind::null:
      reader.skipNull();
      return visitor.literal("null");
    case JsonReader::Kind::boolean:
      return visitor.literal(reader.boolean("value") ? "true" : "false");
    case JsonReader::Kind::number:
      return visitor.number(reader.numberText("value"));
    case JsonReader::Kind::string: {
      const std::string_view text = reader.string("value");
      return visitor.string(text, reader.lastStringAsWritten());
    }
    case JsonReader::Kind::array: {
      reader.beginArray("value");
      auto array = visitor.beginArray();
      while (reader.nextElement()) {
        visitor.element(array);
        visitor.add(array, walk(reader, visitor));
      }
      return visitor.end(array);
    }
    case JsonReader::Kind::object:
      break;
  }
  reader.beginObject("value");
  auto object = visitor.beginObject();
  while (const auto key = reader.nextKey()) {
    visitor.member(object, *key, reader.lastStringAsWritten());
    visitor.add(object, walk(reader, visitor));
  }
  return visitor.end(object);
}

// Whether every number in a value lies in the domain.
class NumbersInDomain {
 public:
  using Value = bool;
  struct Container {
    bool inDomain = true;
  };

  bool literal(std::string_view) { return true; }
  bool number(std::string_view text) { return domainInteger(text).has_value(); }
  bool string(std::string_view, std::string_view) { return true; }
  Container beginArray() { return {}; }
  Container beginObject() { return {}; }
  void element(Container&) {}
  void member(Container&, std::string_view, std::string_view) {}
  void add(Container& container, bool inDomain) { container.inDomain &= inDomain; }
  bool end(const Container& container) { return container.inDomain; }
};

// Reads canonical bytes, whose members are in order and whose keys are unique, and throws OutOfDomainError for the
// first number outside the domain: the one a value read from the same text would be refused for.
class FirstOutOfDomain {
 public:
  using Value = bool;
  struct Container {
    std::size_t index = 0;
  };

  bool literal(std::string_view) { return true; }
  bool number(std::string_view text) {
    if (domainInteger(text)) return true;
    // The trail holds keys as written; the error names them with their escapes undone.
    std::deque<std::string> decoded;
    CanonicalJSONValue::Trail trail = trail_;
    for (auto& step : trail) {
      if (auto* key = std::get_if<std::string_view>(&step)) *key = JsonReader::unescaped(*key, decoded.emplace_back());
    }
    throw CanonicalJSONValue::OutOfDomainError(trail);
  }
  bool string(std::string_view, std::string_view) { return true; }
  Container beginArray() {
    trail_.emplace_back(std::size_t{0});
    return {};
  }
  Container beginObject() {
    trail_.emplace_back(std::string_view());
    return {};
  }
  void element(Container& container) { trail_.back() = container.index++; }
  void member(Container&, std::string_view, std::string_view written) { trail_.back() = written; }
  void add(Container&, bool) {}
  bool end(const Container&) {
    trail_.pop_back();
    return true;
  }

 private:
  CanonicalJSONValue::Trail trail_;
};

}  // namespace

// The first reading: checks the text, measures each value's canonical length, and orders the members of each
// object whose keys did not arrive in ascending order, noting where each of them goes.
class CanonicalJSONText::Measure {
 public:
  // A value's canonical length, and whether it lies in the domain.
  struct Value {
    std::size_t length;
    bool inDomain;
  };
  // A member of an object still open.
  struct Member {
    // Where its key as written starts, counted from the start of the value read.
    std::uint32_t key;
    // The length of its key as written, with kFlag when that holds an escape.
    std::uint32_t written;
    // Its canonical length, with kFlag when it holds a number outside the domain; once its object has closed,
    // where it goes, counted from the object's opening brace, or kDropped.
    std::uint32_t length;
  };
  struct Array {
    std::size_t length = 1;  // '['
    bool inDomain = true;
    bool empty = true;
  };
  struct Object {
    // Its first member in open_.
    std::size_t first;
    // Its entry in objects_, once it has a member.
    std::size_t entry = 0;
    bool inOrder = true;
    // The member being read; its length so far is its key's and the colon's.
    Member pending{};
  };

  Measure(CanonicalJSONText& text, const char* base) : text_(text), base_(base) {}

  Value literal(std::string_view text) { return {text.size(), true}; }
  Value number(std::string_view text) {
    const auto integer = domainInteger(text);
    if (!integer) return {text.size(), false};
    char digits[24];
    return {static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, *integer).ptr - digits), true};
  }
  Value string(std::string_view text, std::string_view written) {
    return {canonicalStringLength(text, written), true};
  }

  Array beginArray() { return {}; }
  void element(Array& array) {
    if (!array.empty) ++array.length;  // ','
    array.empty = false;
  }
  void add(Array& array, Value value) {
    array.length += value.length;
    array.inDomain &= value.inDomain;
  }
  Value end(const Array& array) { return {array.length + 1, array.inDomain}; }

  Object beginObject() { return Object{open_.size()}; }
  void member(Object& object, std::string_view key, std::string_view written) {
    if (open_.size() == object.first) {
      object.entry = text_.objects_.size();
      text_.objects_.push_back(kInOrder);
    }
    // An escape always takes more bytes than what it stands for.
    object.pending = Member{static_cast<std::uint32_t>(written.data() - base_),
                            static_cast<std::uint32_t>(written.size()) | (written.size() != key.size() ? kFlag : 0),
                            static_cast<std::uint32_t>(canonicalStringLength(key, written) + 1)};
    if (open_.size() > object.first && compare(open_.back(), object.pending) >= 0) object.inOrder = false;
  }
  void add(Object& object, Value value) {
    Member member = object.pending;
    member.length += static_cast<std::uint32_t>(value.length);
    if (!value.inDomain) member.length |= kFlag;
    open_.push_back(member);
  }
  Value end(const Object& object) {
    const auto first = open_.begin() + static_cast<std::ptrdiff_t>(object.first);
    if (first == open_.end()) return {2, true};
    // '{', then each member followed by a comma or, after the last, the closing brace.
    std::size_t length = 1;
    bool inDomain = true;
    if (object.inOrder) {
      for (auto member = first; member != open_.end(); ++member) {
        length += (member->length & ~kFlag) + 1;
        inDomain &= (member->length & kFlag) == 0;
      }
    } else {
      // By key, and the members of one key in the order they came, so that the last of them counts.
      std::sort(first, open_.end(), [this](const Member& a, const Member& b) {
        const int order = compare(a, b);
        return order != 0 ? order < 0 : a.key < b.key;
      });
      for (auto member = first; member != open_.end(); ++member) {
        const auto next = member + 1;
        if (next != open_.end() && compare(*member, *next) == 0) {
          member->length = kDropped;
          continue;
        }
        inDomain &= (member->length & kFlag) == 0;
        const auto place = static_cast<std::uint32_t>(length);
        length += (member->length & ~kFlag) + 1;
        member->length = place;
      }
      // Back in text order, the order in which the second reading meets them.
      std::sort(first, open_.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
      text_.objects_[object.entry] = static_cast<std::uint32_t>(text_.places_.size());
      for (auto member = first; member != open_.end(); ++member) text_.places_.push_back(member->length);
    }
    open_.erase(first, open_.end());
    return {length, inDomain};
  }

 private:
  // A member's key: as it stands in the text, or with its escapes undone in `scratch`.
  std::string_view key(const Member& member, std::string& scratch) const {
    const std::string_view written(base_ + member.key, member.written & ~kFlag);
    return (member.written & kFlag) != 0 ? JsonReader::unescaped(written, scratch) : written;
  }
  // Orders two members by the bytes of their keys.
  int compare(const Member& a, const Member& b) { return key(a, scratchA_).compare(key(b, scratchB_)); }

  CanonicalJSONText& text_;
  const char* base_;
  // The members of the objects open now, the innermost object's last. A deque grows without ever holding two
  // copies of itself.
  std::deque<Member> open_;
  std::string scratchA_, scratchB_;
};

// The second reading: writes each value's canonical bytes at its place.
class CanonicalJSONText::Place {
 public:
  // Where a value's bytes end; nullptr for a value that is not written, being inside a member that a later one
  // replaces.
  using Value = char*;
  struct Array {
    char* end;
    bool empty = true;
  };
  struct Object {
    char* start;
    // Where the members written so far end: where the next member goes when the keys came in order.
    char* end;
    // Its entry in objects_, once it has a member.
    std::uint32_t places = kInOrder;
    std::size_t members = 0;
  };

  Place(const CanonicalJSONText& text, std::string& out)
      : text_(text), at_(out.data()), limit_(out.data() + out.size()) {}

  char* literal(std::string_view text) { return put(text); }
  char* number(std::string_view text) {
    const auto integer = domainInteger(text);
    if (!integer || at_ == nullptr) return put(text);
    return std::to_chars(at_, limit_, *integer).ptr;
  }
  char* string(std::string_view text, std::string_view written) {
    return at_ != nullptr ? writeCanonicalString(at_, text, written) : nullptr;
  }

  Array beginArray() { return Array{put("[")}; }
  void element(Array& array) {
    if (!array.empty && array.end != nullptr) *array.end++ = ',';
    array.empty = false;
    at_ = array.end;
  }
  void add(Array& array, char* end) { array.end = end; }
  char* end(const Array& array) {
    at_ = array.end;
    return put("]");
  }

  Object beginObject() { return Object{at_, put("{")}; }
  void member(Object& object, std::string_view key, std::string_view written) {
    if (object.members == 0) object.places = text_.objects_[nextObject_++];
    char* at = object.end;
    if (object.places == kInOrder) {
      if (at != nullptr && object.members > 0) *at++ = ',';
    } else {
      const std::uint32_t place = text_.places_[object.places + object.members];
      at = object.start != nullptr && place != kDropped ? object.start + place : nullptr;
    }
    ++object.members;
    if (at != nullptr) {
      at = writeCanonicalString(at, key, written);
      *at++ = ':';
    }
    at_ = at;
  }
  void add(Object& object, char* end) {
    if (end == nullptr) return;
    if (object.places == kInOrder) {
      object.end = end;
    } else {
      // A comma, unless this member comes last: the closing brace then takes its place.
      *end = ',';
      object.end = std::max(object.end, end);
    }
  }
  char* end(const Object& object) {
    at_ = object.end;
    return put("}");
  }

 private:
  // Writes `text` where the next value goes, when it is written at all.
  char* put(std::string_view text) {
    if (at_ == nullptr) return nullptr;
    std::memcpy(at_, text.data(), text.size());
    return at_ + text.size();
  }

  const CanonicalJSONText& text_;
  // Where the next value goes, or nullptr.
  char* at_;
  char* limit_;
  // The next entry of objects_: the objects with members are met in the order the first reading met them.
  std::size_t nextObject_ = 0;
};

CanonicalJSONText::CanonicalJSONText(JsonReader& reader) {
  reader.peek();  // past the whitespace before the value
  const std::string_view whole = reader.text();
  const std::size_t begin = reader.offset();
  if (whole.size() - begin > kLongestText) throw JsonError("a value of 2 GiB or more");
  Measure measure(*this, whole.data() + begin);
  const Measure::Value value = walk(reader, measure);
  text_ = whole.substr(begin, reader.offset() - begin);
  size_ = value.length;
  inDomain_ = value.inDomain;
}

std::string CanonicalJSONText::bytes() const {
  std::string bytes(size_, '\0');
  JsonReader reader(text_);
  Place place(*this, bytes);
  walk(reader, place);
  if (!inDomain_) {
    // Numbers outside the domain were written as they came: the first one met is the first in canonical order.
    JsonReader canonical(bytes);
    FirstOutOfDomain first;
    walk(canonical, first);
    throw JsonError("canonical bytes hold no value outside the domain");
  }
  return bytes;
}

std::string CanonicalJSONText::of(std::string_view text) {
  JsonReader reader(text);
  const CanonicalJSONText value(reader);
  reader.finish();
  return value.bytes();
}

bool CanonicalJSONText::numbersInDomain(JsonReader& reader) {
  NumbersInDomain visitor;
  return walk(reader, visitor);
}

}  // namespace quelvaris
