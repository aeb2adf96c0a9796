#include "Grounding/CanonicalJSONText.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Foundation/Json.h"
#include "Foundation/JsonReader.h"
#include "Foundation/JsonWriter.h"
#include "Foundation/SortUnique.h"
#include "Grounding/CanonicalJSONValue.h"

namespace quelvaris {
namespace {

// Offsets and lengths within a value take 31 bits, leaving the top bit for a flag.
constexpr std::uint32_t kFlag = 0x80000000u;
constexpr std::size_t kLongestText = kFlag - 1;
constexpr std::uint32_t kInOrder = 0xFFFFFFFFu;
// The place of a member that is not written is kFlag with the number of members, from it on, that are not: a later
// member of the same key replaces each of them.
constexpr std::uint32_t notWritten(std::uint32_t members) { return kFlag | members; }
constexpr std::uint32_t kDropped = notWritten(1);

// The canonical text of a number's text when the number lies in the domain: an integer written without fraction or
// exponent within 64 signed bits. JSON text writes an integer without leading zeros, so that is the text itself, but
// for "-0", which is 0.
std::optional<std::string_view> canonicalInteger(std::string_view text) {
  const bool negative = text.starts_with('-');
  const std::string_view digits = text.substr(negative ? 1 : 0);
  // The magnitudes of the ends of the range, of as many digits as any number in it has at most.
  const std::string_view limit = negative ? "9223372036854775808" : "9223372036854775807";
  if (digits.size() > limit.size()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;  // a fraction or an exponent
  }
  if (digits.size() == limit.size() && digits > limit) return std::nullopt;
  return digits == "0" ? digits : text;
}

// The canonical length of a string read as `text` from JSON text where it stands as `written`. One written without
// escapes holds none of the bytes the canonical form escapes, since JSON text cannot hold them raw: it stands as
// written.
std::size_t canonicalStringLength(std::string_view text, std::string_view written) {
  return text.size() == written.size() ? text.size() + 2 : jsonStringLength(text);
}

// Writes the canonical form of that string at `at`; returns where it ends, or nullptr when it would pass `limit`, which
// it never writes at or past.
char* writeCanonicalString(char* at, const char* limit, std::string_view text, std::string_view written) {
  if (text.size() != written.size()) return writeJsonString(at, limit, text);
  if (text.size() + 2 > static_cast<std::size_t>(limit - at)) return nullptr;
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

// Reads a value, checking it, and nothing more.
class Check {
 public:
  struct Value {};

  Value literal(std::string_view) { return {}; }
  Value number(std::string_view) { return {}; }
  Value string(std::string_view, std::string_view) { return {}; }
  Value beginArray() { return {}; }
  Value beginObject() { return {}; }
  void element(Value&) {}
  void member(Value&, std::string_view, std::string_view) {}
  void add(Value&, Value) {}
  Value end(const Value&) { return {}; }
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
    if (canonicalInteger(text)) return true;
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
  // A member of an object still open, or a count of the members of a repeated key before one (key kCount).
  struct Member {
    // Where its key starts: as written in the text, counted from the start of the value read (with kFlag when it
    // holds an escape), or, for a key with an escape that came after the keys went out of order, where its text
    // stands in keys_.
    std::uint32_t key;
    // The length of its key as written, or of its text in keys_ with kFlag. For a count, how many members of the
    // key of the member after it came right before that member, which replaces them.
    std::uint32_t text;
    // Its canonical length, with kFlag when it holds a number outside the domain; once its object has closed,
    // where it goes, counted from the object's opening brace, or kDropped.
    std::uint32_t length;
  };
  static constexpr std::uint32_t kCount = 0xFFFFFFFFu;
  struct Array {
    std::size_t length = 1;  // '['
    bool inDomain = true;
    bool empty = true;
  };
  struct Object {
    // Its first entry in open_, and where the texts of its keys start in keys_.
    std::size_t first = 0;
    std::size_t keys = 0;
    // Its entry in objects_, once it has a member.
    std::size_t entry = 0;
    // Its members in open_, those that a member of the same key right after them replaced left out.
    std::size_t members = 0;
    // How many of those, from the first, came with their keys in ascending order. Until one comes out of order,
    // keys_ holds from `keys` on the text of the last key, when that holds an escape.
    std::size_t ascending = 0;
    bool lastEscaped = false;
    // Whether a member replaced the one right before it.
    bool replacedAny = false;
    // The member being read; its length so far is its key's and the colon's.
    Member pending{};
    // Whether it replaces the one right before it, of the same key.
    bool replaces = false;
  };

  Measure(CanonicalJSONText& text, const char* base) : text_(text), base_(base) {}

  Value literal(std::string_view text) { return {text.size(), true}; }
  Value number(std::string_view text) {
    const auto integer = canonicalInteger(text);
    return integer ? Value{integer->size(), true} : Value{text.size(), false};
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

  Object beginObject() {
    Object object;
    object.first = open_.size();
    object.keys = keys_.size();
    return object;
  }
  void member(Object& object, std::string_view key, std::string_view written) {
    if (object.members == 0) {
      object.entry = text_.objects_.size();
      text_.objects_.push_back(kInOrder);
    }
    const bool escaped = key.size() != written.size();  // an escape always takes more bytes than it stands for
    object.pending = Member{static_cast<std::uint32_t>(written.data() - base_) | (escaped ? kFlag : 0),
                            static_cast<std::uint32_t>(written.size()),
                            static_cast<std::uint32_t>(canonicalStringLength(key, written) + 1)};
    // Each key is compared with the one before it, kept undone, until one comes out of order. A key that repeats
    // the one right before it replaces that member then and there.
    object.replaces = false;
    if (object.ascending == object.members) {
      const int order = object.members == 0 ? -1 : lastKey(object).compare(key);
      if (order == 0) {
        // It takes the place of the key it repeats, which stays the last.
        object.replaces = true;
        object.pending.key = open_.back().key;
        object.pending.text = open_.back().text;
        return;
      }
      if (order < 0) {
        ++object.ascending;
        keys_.resize(object.keys);
        if (escaped) keys_.append(key);
        object.lastEscaped = escaped;
        return;
      }
    }
    // The rest is left to the sort, which compares a key with escapes by its text, undone once, here, and kept
    // while its object is open.
    if (escaped) {
      object.pending.key = static_cast<std::uint32_t>(keys_.size());
      object.pending.text = static_cast<std::uint32_t>(key.size()) | kFlag;
      keys_.append(key);
    }
  }
  void add(Object& object, Value value) {
    Member member = object.pending;
    member.length += static_cast<std::uint32_t>(value.length);
    if (!value.inDomain) member.length |= kFlag;
    if (!object.replaces) {
      open_.push_back(member);
      ++object.members;
      return;
    }
    // One count before a member stands for all the members of its key that it replaced.
    object.replacedAny = true;
    const std::size_t entries = open_.size() - object.first;
    if (entries >= 2 && open_[open_.size() - 2].key == kCount) {
      ++open_[open_.size() - 2].text;
      open_.back() = member;
    } else {
      open_.back() = Member{kCount, 1, 0};
      open_.push_back(member);
    }
  }
  Value end(const Object& object) {
    const auto first = open_.begin() + static_cast<std::ptrdiff_t>(object.first);
    if (object.members == 0) return {2, true};
    Value value{};
    if (object.ascending == object.members && !object.replacedAny) {
      // '{', then each member followed by a comma or, after the last, the closing brace.
      value = {1, true};
      for (auto member = first; member != open_.end(); ++member) {
        value.length += (member->length & ~kFlag) + 1;
        value.inDomain &= (member->length & kFlag) == 0;
      }
    } else {
      value = order(object);
      // In text order, the order in which the second reading meets them.
      text_.objects_[object.entry] = static_cast<std::uint32_t>(text_.places_.size());
      for (auto member = first; member != open_.end(); ++member)
        text_.places_.push_back(member->key == kCount ? notWritten(member->text) : member->length);
    }
    open_.erase(first, open_.end());
    keys_.resize(object.keys);
    return value;
  }

 private:
  // The text of the last key of an object whose keys came in order so far.
  std::string_view lastKey(const Object& object) const {
    if (object.lastEscaped) return std::string_view(keys_).substr(object.keys);
    const Member& last = open_.back();
    return std::string_view(base_ + last.key, last.text);
  }

  // The text of a member's key, escapes undone, in `scratch` when that is where they are undone.
  std::string_view keyText(const Member& member, std::string& scratch) const {
    if ((member.text & kFlag) != 0) return std::string_view(keys_.data() + member.key, member.text & ~kFlag);
    const std::string_view written(base_ + (member.key & ~kFlag), member.text);
    return (member.key & kFlag) != 0 ? JsonReader::unescaped(written, scratch) : written;
  }

  // Orders the members of an object still open by their keys, keeping the last of a repeated key, and leaves in
  // each member's length where it goes, or kDropped; returns the object's canonical length and whether it lies in
  // the domain. Members that came in order are only counted. The sort orders the members' indexes, which also keeps
  // the order in which members of one key came; it compares the members that came in order, a key with escapes
  // undone each time, only where they meet the others, about twice each or fewer.
  Value order(const Object& object) {
    const auto entries = open_.begin() + static_cast<std::ptrdiff_t>(object.first);
    std::vector<std::uint32_t> indexes;
    indexes.reserve(object.members);
    for (std::size_t i = 0; i < open_.size() - object.first; ++i) {
      if (entries[i].key != kCount) indexes.push_back(static_cast<std::uint32_t>(i));
    }
    const std::uint32_t* kept = indexes.data() + indexes.size();
    if (object.ascending < object.members) {
      kept = sortUnique(
          indexes.data(), indexes.data() + indexes.size(), object.ascending,
          [&](std::uint32_t a, std::uint32_t b) {
            return keyText(entries[a], scratch_[0]).compare(keyText(entries[b], scratch_[1]));
          },
          [&](std::uint32_t index) { entries[index].length = kDropped; });
    }
    Value value{1, true};  // '{'
    for (const std::uint32_t* index = indexes.data(); index != kept; ++index) {
      Member& member = entries[*index];
      value.inDomain &= (member.length & kFlag) == 0;
      const auto place = static_cast<std::uint32_t>(value.length);
      value.length += (member.length & ~kFlag) + 1;
      member.length = place;
    }
    return value;
  }

  CanonicalJSONText& text_;
  const char* base_;
  // The members of the objects open now, the innermost object's last. A deque grows without ever holding two
  // copies of itself.
  std::deque<Member> open_;
  // The texts of keys with escapes of the objects open now, each object's after its parent's.
  std::string keys_;
  // Where keys with escapes that came in order are undone when the sort compares them.
  std::string scratch_[2];
};

// The second reading: writes each value's canonical bytes at its place. Every write is checked against the end of
// the bytes that the first reading measured, so a text that reads otherwise the second time (one changed in between)
// is refused instead of written past them.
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
    // Its next entry in places_ (kInOrder when its keys came in order), once it has a member.
    std::uint32_t places = kInOrder;
    // How many members, from the one read next on, are not written.
    std::uint32_t skipping = 0;
    bool empty = true;
  };

  Place(const CanonicalJSONText& text, std::string& out)
      : text_(text), at_(out.data()), limit_(out.data() + out.size()) {}

  char* literal(std::string_view text) { return put(at_, text); }
  // A number outside the domain is written as it came, so that the first one met can be named.
  char* number(std::string_view text) { return put(at_, canonicalInteger(text).value_or(text)); }
  char* string(std::string_view text, std::string_view written) {
    if (at_ == nullptr) return nullptr;
    return checked(writeCanonicalString(at_, limit_, text, written));
  }

  Array beginArray() { return Array{put(at_, "[")}; }
  void element(Array& array) {
    if (!array.empty && array.end != nullptr) array.end = put(array.end, ",");
    array.empty = false;
    at_ = array.end;
  }
  void add(Array& array, char* end) { array.end = end; }
  char* end(const Array& array) { return put(array.end, "]"); }

  Object beginObject() { return Object{at_, put(at_, "{")}; }
  void member(Object& object, std::string_view key, std::string_view written) {
    if (object.empty) object.places = text_.objects_.at(nextObject_++);
    char* at = object.end;
    if (object.places == kInOrder) {
      if (at != nullptr && !object.empty) at = put(at, ",");
    } else {
      at = nullptr;
      if (object.skipping == 0) {
        const std::uint32_t place = text_.places_.at(object.places++);
        if ((place & kFlag) != 0) {
          object.skipping = place & ~kFlag;
        } else if (object.start != nullptr) {
          if (place >= static_cast<std::size_t>(limit_ - object.start)) mismatch();
          at = object.start + place;
        }
      }
      if (object.skipping > 0) --object.skipping;
    }
    object.empty = false;
    if (at != nullptr) at = put(checked(writeCanonicalString(at, limit_, key, written)), ":");
    at_ = at;
  }
  void add(Object& object, char* end) {
    if (end == nullptr) return;
    if (object.places == kInOrder) {
      object.end = end;
    } else {
      // A comma, unless this member comes last: the closing brace then takes its place.
      put(end, ",");
      object.end = std::max(object.end, end);
    }
  }
  char* end(const Object& object) { return put(object.end, "}"); }

 private:
  [[noreturn]] static void mismatch() {
    throw std::logic_error("the canonical bytes of a text do not fit the length its first reading measured");
  }
  static char* checked(char* end) {
    if (end == nullptr) mismatch();
    return end;
  }
  // Writes `text` at `at`, when it is written at all; returns where it ends.
  char* put(char* at, std::string_view text) const {
    if (at == nullptr) return nullptr;
    if (text.size() > static_cast<std::size_t>(limit_ - at)) mismatch();
    // Most of what is put is a byte long (punctuation, one digit): a call to copy it would cost more than the byte.
    if (text.size() == 1) {
      *at = text.front();
    } else {
      std::memcpy(at, text.data(), text.size());
    }
    return at + text.size();
  }

  const CanonicalJSONText& text_;
  // Where the next value goes, or nullptr.
  char* at_;
  char* const limit_;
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
  if (walk(reader, place) != bytes.data() + bytes.size()) {
    throw std::logic_error("the canonical bytes of a text do not fill the length its first reading measured");
  }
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

void CanonicalJSONText::check(JsonReader& reader) {
  Check visitor;
  walk(reader, visitor);
}

}  // namespace quelvaris
