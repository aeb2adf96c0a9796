#include "Grounding/CanonicalJSONValue.h"

#include <charconv>
#include <limits>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Foundation/Json.h"
#include "Foundation/JsonReader.h"
#include "Foundation/JsonWriter.h"
#include "Foundation/Unicode.h"

namespace quelvaris {
namespace {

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
      path += std::get<Key>(step);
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

void copyCanonical(JsonReader& reader, JsonWriter* out, Trail<std::string>& trail) {
  switch (reader.peek()) {
    case JsonReader::Kind::null:
      reader.skipNull();
      if (out) out->null();
      return;
    case JsonReader::Kind::boolean: {
      const bool value = reader.boolean("value");
      if (out) out->boolean(value);
      return;
    }
    case JsonReader::Kind::number: {
      const auto number = domainInteger(reader.numberText("value"));
      if (!number) outOfDomain(trail);
      if (out) out->integer(*number);
      return;
    }
    case JsonReader::Kind::string: {
      const auto text = reader.string("value");
      if (out) out->string(text);
      return;
    }
    case JsonReader::Kind::array: {
      reader.beginArray("value");
      if (out) out->beginArray();
      for (std::size_t i = 0; reader.nextElement(); ++i) {
        trail.emplace_back(i);
        copyCanonical(reader, out, trail);
        trail.pop_back();
      }
      if (out) out->endArray();
      return;
    }
    case JsonReader::Kind::object: {
      // Members are written in the byte order of their keys, so each member's bytes wait until the object ends;
      // a repeated key keeps its last value, as the document does.
      std::map<std::string, std::string> members;
      reader.beginObject("value");
      while (const auto key = reader.nextKey()) {
        trail.emplace_back(std::string(*key));
        JsonWriter member;
        copyCanonical(reader, out ? &member : nullptr, trail);
        if (out) members.insert_or_assign(std::get<std::string>(trail.back()), member.take());
        trail.pop_back();
      }
      if (!out) return;
      out->beginObject();
      for (const auto& [key, bytes] : members) {
        out->key(key);
        out->raw(bytes);
      }
      out->endObject();
      return;
    }
  }
}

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

void CanonicalJSONValue::readCanonicalBytes(JsonReader& reader, JsonWriter* out) {
  Trail<std::string> trail;
  copyCanonical(reader, out, trail);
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
