#include "Grounding/CanonicalJSONValue.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Foundation/Json.h"
#include "Foundation/Unicode.h"

namespace quelvaris {
namespace {

using Trail = CanonicalJSONValue::Trail;

// A key as it stands in an error's path: long keys are outside text that the error need not carry whole.
constexpr std::size_t kPathKeyBytes = 64;
// How much of a long path an error keeps at each end. A level takes at most 68 bytes (a dot, a key's excerpt and
// "..."), so each end keeps at least six levels.
constexpr std::size_t kPathEndBytes = 448;

std::string stepText(const std::variant<std::size_t, std::string_view>& step) {
  if (const auto* index = std::get_if<std::size_t>(&step)) return "[" + std::to_string(*index) + "]";
  return "." + unicode::excerpt(std::get<std::string_view>(step), kPathKeyBytes);
}

// The path of `trail`, its middle levels left out when the whole would be longer than both ends together.
std::string pathText(const Trail& trail) {
  std::vector<std::string> steps;
  steps.reserve(trail.size());
  std::size_t total = 0;
  for (const auto& step : trail) total += steps.emplace_back(stepText(step)).size();
  // Whole levels from each end while they fit; when all of them fit, every level is the head.
  std::size_t head = steps.size(), tail = steps.size();
  if (total > 2 * kPathEndBytes) {
    std::size_t headBytes = 0, tailBytes = 0;
    for (head = 0; headBytes + steps[head].size() <= kPathEndBytes; ++head) headBytes += steps[head].size();
    while (tailBytes + steps[tail - 1].size() <= kPathEndBytes) tailBytes += steps[--tail].size();
  }
  std::string path;
  path.reserve(std::min(total, 2 * kPathEndBytes + 3));
  for (std::size_t i = 0; i < head; ++i) path += steps[i];
  if (head < tail) path += "...";
  for (std::size_t i = tail; i < steps.size(); ++i) path += steps[i];
  return path;
}

[[noreturn]] void outOfDomain(const Trail& trail) { throw CanonicalJSONValue::OutOfDomainError(trail); }

CanonicalJSONValue read(const Json& json, Trail& trail) {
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

CanonicalJSONValue::OutOfDomainError::OutOfDomainError(const Trail& trail)
    : JsonError(kOutOfDomainDescription), path(pathText(trail)) {}

CanonicalJSONValue CanonicalJSONValue::fromJson(const Json& json) {
  Trail trail;
  return read(json, trail);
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
