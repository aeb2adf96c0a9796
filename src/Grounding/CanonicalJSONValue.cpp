#include "Grounding/CanonicalJSONValue.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Foundation/Json.h"
#include "Foundation/JsonReader.h"
#include "Foundation/AsciiCharacter.h"
#include "Foundation/JsonWriter.h"
#include "Foundation/Unicode.h"

namespace quelvaris {
namespace {

// A key as it stands in an error's path: long keys are outside text that the error need not carry whole.
constexpr std::size_t kPathKeyBytes = 64;

// The way from the top of a value down to the one being read: an element index or a member key per level. The
// error's path text is made from it only when reading fails, so a deep value costs no text per level. Key is
// std::string_view where the document holds the keys, std::string where the reader's next string replaces them.
template <class Key>
using Trail = std::vector<std::variant<std::size_t, Key>>;

template <class Key>
[[noreturn]] void outOfDomain(const Trail<Key>& trail) {
  std::string path;
  for (const auto& step : trail) {
    if (const auto* index = std::get_if<std::size_t>(&step)) {
      path += "[" + std::to_string(*index) + "]";
    } else {
      path += ".";
      path += unicode::excerpt(std::get<Key>(step), kPathKeyBytes);
    }
  }
  throw CanonicalJSONValue::OutOfDomainError(std::move(path));
}

// The integer a number's text stands for when it lies in the domain: written without fraction or exponent and
// within 64 signed bits ("-0" is 0).
std::optional<std::int64_t> domainInteger(std::string_view text) {
  if (text.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// Reads canonical bytes that hold a number outside the domain and throws OutOfDomainError naming the first one. The
// bytes have no repeated keys and their members are in order, so the first one met is the one fromJson names.
[[noreturn]] void throwFirstOutOfDomain(std::string_view bytes) {
  Trail<std::string> trail;
  const std::function<void(JsonReader&)> walk = [&](JsonReader& reader) {
    switch (reader.peek()) {
      case JsonReader::Kind::number:
        if (!domainInteger(reader.numberText("value"))) outOfDomain(trail);
        return;
      case JsonReader::Kind::array:
        reader.beginArray("value");
        for (std::size_t i = 0; reader.nextElement(); ++i) {
          trail.emplace_back(i);
          walk(reader);
          trail.pop_back();
        }
        return;
      case JsonReader::Kind::object:
        reader.beginObject("value");
        while (const auto key = reader.nextKey()) {
          trail.emplace_back(unicode::excerpt(*key, kPathKeyBytes));
          walk(reader);
          trail.pop_back();
        }
        return;
      default:
        reader.skip();
    }
  };
  JsonReader reader(bytes);
  walk(reader);
  throw JsonError("canonical bytes hold no value outside the domain");
}

// The next byte of the canonical string text at `p`, which is past the opening quote, moving `p` past it; -1 at
// the closing quote, so that a key sorts before every longer key it begins. Canonical text escapes only the quote,
// the backslash and the control characters.
int nextKeyByte(const char*& p) {
  const char c = *p;
  if (c == '"') return -1;
  ++p;
  if (c != '\\') return static_cast<unsigned char>(c);
  const char escape = *p++;
  switch (escape) {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'u': {
      // \u00xx: a control character.
      const int value = asciiHexDigitValue(static_cast<unsigned char>(p[2])) * 16 +
                        asciiHexDigitValue(static_cast<unsigned char>(p[3]));
      p += 4;
      return value;
    }
    default: return static_cast<unsigned char>(escape);  // the quote or the backslash
  }
}

// Compares the keys whose canonical text starts (at the opening quote) at `a` and `b` by their bytes.
int compareKeys(const char* a, const char* b) {
  ++a;
  ++b;
  for (;;) {
    const int x = nextKeyByte(a);
    const int y = nextKeyByte(b);
    if (x != y) return x < y ? -1 : 1;
    if (x < 0) return 0;
  }
}

// Where the member whose canonical text starts at `begin` of `bytes` ends: at the comma after it, or at the end of
// `bytes`, which hold an object's members without its closing brace.
std::size_t memberEnd(std::string_view bytes, std::size_t begin) {
  int depth = 0;
  for (std::size_t i = begin; i < bytes.size(); ++i) {
    switch (bytes[i]) {
      case '"':
        for (++i; bytes[i] != '"'; ++i) {
          if (bytes[i] == '\\') ++i;
        }
        break;
      case '{':
      case '[': ++depth; break;
      case '}':
      case ']': --depth; break;
      case ',':
        if (depth == 0) return i;
        break;
      default: break;
    }
  }
  return bytes.size();
}

// Writes the canonical bytes of values read from a JsonReader straight into one buffer. Members are written as
// they arrive; an object whose keys did not arrive in ascending order is sorted in place once it closes, and a
// repeated key keeps its last member. A number outside the domain is written as its text and reported to the
// caller, since a later member of the same key may still replace the member that holds it.
class CanonicalEncoder {
 public:
  explicit CanonicalEncoder(std::string& out) : out_(out) {}

  // Writes the next value of `reader`; false when, with repeated keys taken at their last value, it holds a
  // number outside the domain.
  bool value(JsonReader& reader) {
    switch (reader.peek()) {
      case JsonReader::Kind::null:
        reader.skipNull();
        out_ += "null";
        return true;
      case JsonReader::Kind::boolean:
        out_ += reader.boolean("value") ? "true" : "false";
        return true;
      case JsonReader::Kind::number: {
        const auto text = reader.numberText("value");
        const auto number = domainInteger(text);
        if (!number) {
          out_ += text;
          return false;
        }
        char digits[24];
        out_.append(digits, std::to_chars(digits, digits + sizeof digits, *number).ptr);
        return true;
      }
      case JsonReader::Kind::string:
        appendJsonString(out_, reader.string("value"));
        return true;
      case JsonReader::Kind::array: {
        reader.beginArray("value");
        out_ += '[';
        bool inDomain = true;
        for (bool first = true; reader.nextElement(); first = false) {
          if (!first) out_ += ',';
          inDomain &= value(reader);
        }
        out_ += ']';
        return inDomain;
      }
      case JsonReader::Kind::object:
        return object(reader);
    }
    return true;
  }

 private:
  // Marks a member whose value holds a number outside the domain; the other bits are where the member starts,
  // counted from its object's opening brace.
  static constexpr std::uint32_t kOutOfDomain = 0x80000000u;
  static constexpr std::uint32_t kOffsetMask = ~kOutOfDomain;

  bool object(JsonReader& reader) {
    reader.beginObject("value");
    const std::size_t open = out_.size();
    out_ += '{';
    const std::size_t first = members_.size();
    bool ordered = true;
    while (const auto key = reader.nextKey()) {
      const bool later = members_.size() > first;
      if (later) out_ += ',';
      std::size_t begin = out_.size();
      appendJsonString(out_, *key);
      if (later) {
        const std::size_t previous = open + (members_.back() & kOffsetMask);
        const int order = compareKeys(out_.data() + previous, out_.data() + begin);
        if (order == 0) {
          // The member just before has the same key: this one replaces it.
          out_.erase(previous, begin - previous);
          members_.pop_back();
          begin = previous;
        } else if (order > 0) {
          ordered = false;
        }
      }
      out_ += ':';
      if (begin - open > kOffsetMask) throw JsonError("an object of 2 GiB or more");
      const auto offset = static_cast<std::uint32_t>(begin - open);
      members_.push_back(value(reader) ? offset : offset | kOutOfDomain);
    }
    const bool inDomain = ordered ? std::none_of(members_.begin() + static_cast<std::ptrdiff_t>(first),
                                                 members_.end(), [](std::uint32_t m) { return m & kOutOfDomain; })
                                  : sortMembers(open, first);
    members_.resize(first);
    out_ += '}';
    return inDomain;
  }

  // Rewrites the members of the object that opens at `open`, listed from members_[first] on, in the byte order of
  // their keys, keeping the last member of each key. Says whether those kept are all in the domain.
  bool sortMembers(std::size_t open, std::size_t first) {
    const char* base = out_.data() + open;
    const auto begin = members_.begin() + static_cast<std::ptrdiff_t>(first);
    std::sort(begin, members_.end(), [base](std::uint32_t a, std::uint32_t b) {
      const int order = compareKeys(base + (a & kOffsetMask), base + (b & kOffsetMask));
      return order != 0 ? order < 0 : (a & kOffsetMask) < (b & kOffsetMask);
    });
    const std::string_view bytes = std::string_view(out_).substr(open);
    sorted_.clear();
    // Room for every member at once: grown piece by piece, the copy would pass through twice its size.
    sorted_.reserve(bytes.size());
    bool inDomain = true;
    for (auto member = begin; member != members_.end(); ++member) {
      const auto next = member + 1;
      // Of the members with one key, now side by side in the order they arrived, the last counts.
      if (next != members_.end() && compareKeys(base + (*member & kOffsetMask), base + (*next & kOffsetMask)) == 0)
        continue;
      const std::size_t start = *member & kOffsetMask;
      if (!sorted_.empty()) sorted_ += ',';
      sorted_.append(bytes.substr(start, memberEnd(bytes, start) - start));
      inDomain &= (*member & kOutOfDomain) == 0;
    }
    out_.resize(open + 1);
    out_ += sorted_;
    return inDomain;
  }

  std::string& out_;
  // One entry for each member of the objects open now, the innermost object's last.
  std::vector<std::uint32_t> members_;
  // The members of the object being sorted, in order.
  std::string sorted_;
};

CanonicalJSONValue read(const Json& json, Trail<std::string_view>& trail) {
  switch (json.type()) {
    case Json::value_t::null:
      return CanonicalJSONValue::null();
    case Json::value_t::boolean:
      return CanonicalJSONValue::boolean(json.get<bool>());
    case Json::value_t::number_integer:
      return CanonicalJSONValue::int64(json.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      const auto number = json.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) outOfDomain(trail);
      return CanonicalJSONValue::int64(static_cast<std::int64_t>(number));
    }
    case Json::value_t::string:
      return CanonicalJSONValue::string(json.get<std::string>());
    case Json::value_t::array: {
      CanonicalJSONValue::Array elements;
      elements.reserve(json.size());
      for (std::size_t i = 0; i < json.size(); ++i) {
        trail.emplace_back(i);
        elements.push_back(read(json[i], trail));
        trail.pop_back();
      }
      return CanonicalJSONValue::array(std::move(elements));
    }
    case Json::value_t::object: {
      CanonicalJSONValue::Object members;
      for (auto member = json.begin(); member != json.end(); ++member) {
        const std::string& key = member.key();
        trail.emplace_back(std::string_view(key));
        members.emplace(key, read(*member, trail));
        trail.pop_back();
      }
      return CanonicalJSONValue::object(std::move(members));
    }
    default:
      // Floating-point numbers (a fraction, an exponent, or an integer too large for 64 bits) and binary values.
      outOfDomain(trail);
  }
}

// Objects compare by key set under canonical equivalence, so keys are matched through their NFC forms.
std::map<std::string, const CanonicalJSONValue*> byCanonicalKey(const CanonicalJSONValue::Object& members) {
  std::map<std::string, const CanonicalJSONValue*> result;
  for (const auto& [key, value] : members) result.emplace(unicode::nfc(key), &value);
  return result;
}

}  // namespace

CanonicalJSONValue CanonicalJSONValue::string(std::string text) {
  CanonicalJSONValue value;
  value.storage_ = std::move(text);
  return value;
}

CanonicalJSONValue CanonicalJSONValue::int64(std::int64_t number) {
  CanonicalJSONValue value;
  value.storage_ = number;
  return value;
}

CanonicalJSONValue CanonicalJSONValue::boolean(bool flag) {
  CanonicalJSONValue value;
  value.storage_ = flag;
  return value;
}

CanonicalJSONValue CanonicalJSONValue::array(Array elements) {
  CanonicalJSONValue value;
  value.storage_ = std::move(elements);
  return value;
}

CanonicalJSONValue CanonicalJSONValue::object(Object members) {
  CanonicalJSONValue value;
  value.storage_ = std::move(members);
  return value;
}

CanonicalJSONValue CanonicalJSONValue::fromJson(const Json& json) {
  Trail<std::string_view> trail;
  return read(json, trail);
}

bool CanonicalJSONValue::numbersInDomain(JsonReader& reader) {
  switch (reader.peek()) {
    case JsonReader::Kind::number:
      return domainInteger(reader.numberText("value")).has_value();
    case JsonReader::Kind::array: {
      reader.beginArray("value");
      bool inDomain = true;
      while (reader.nextElement()) inDomain &= numbersInDomain(reader);
      return inDomain;
    }
    case JsonReader::Kind::object: {
      reader.beginObject("value");
      bool inDomain = true;
      while (reader.nextKey()) inDomain &= numbersInDomain(reader);
      return inDomain;
    }
    default:
      reader.skip();
      return true;
  }
}

std::string CanonicalJSONValue::canonicalBytesOfText(std::string_view text) {
  std::string bytes;
  // The canonical bytes are never longer than the text, so the buffer never moves while it fills.
  bytes.reserve(text.size());
  JsonReader reader(text);
  const bool inDomain = CanonicalEncoder(bytes).value(reader);
  reader.finish();
  if (!inDomain) throwFirstOutOfDomain(bytes);
  return bytes;
}

Json CanonicalJSONValue::toJson() const {
  switch (kind()) {
    case Kind::string:
      return *asString();
    case Kind::int64:
      return *asInt64();
    case Kind::boolean:
      return *asBoolean();
    case Kind::array: {
      Json result = Json::array();
      for (const auto& element : *asArray()) result.push_back(element.toJson());
      return result;
    }
    case Kind::object: {
      Json result = Json::object();
      for (const auto& [key, member] : *asObject()) result[key] = member.toJson();
      return result;
    }
    case Kind::null:
      break;
  }
  return nullptr;
}

std::string CanonicalJSONValue::canonicalBytes(const CanonicalJSONValue& value) {
  // nlohmann's compact writer is exactly the canonical form: its objects are ordered by the keys' bytes, it
  // escapes only '"', '\' and control characters (short forms, else \u00xx in lower case), and with ASCII
  // escaping off it writes the solidus and non-ASCII text as they are. Its strict mode refuses invalid UTF-8.
  return json::dump(value.toJson());
}

bool operator==(const CanonicalJSONValue& a, const CanonicalJSONValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case CanonicalJSONValue::Kind::string:
      return unicode::canonicallyEqual(*a.asString(), *b.asString());
    case CanonicalJSONValue::Kind::int64:
      return *a.asInt64() == *b.asInt64();
    case CanonicalJSONValue::Kind::boolean:
      return *a.asBoolean() == *b.asBoolean();
    case CanonicalJSONValue::Kind::array:
      return *a.asArray() == *b.asArray();
    case CanonicalJSONValue::Kind::object: {
      const auto left = byCanonicalKey(*a.asObject());
      const auto right = byCanonicalKey(*b.asObject());
      if (left.size() != right.size() || a.asObject()->size() != b.asObject()->size()) return false;
      for (const auto& [key, value] : left) {
        const auto other = right.find(key);
        if (other == right.end() || !(*value == *other->second)) return false;
      }
      return true;
    }
    case CanonicalJSONValue::Kind::null:
      return true;
  }
  return false;
}

}  // namespace quelvaris
