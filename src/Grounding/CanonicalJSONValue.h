#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Foundation/JsonFwd.h"

namespace quelvaris {

// A JSON value without floating-point numbers: the value domain of the signed knowledge feed. The feed's signature
// covers canonicalBytes() of its records, not the bytes as received, so records that differ only in spacing,
// member order or escaping verify alike. CanonicalJSONText writes the same bytes straight from a JSON text.
class CanonicalJSONValue {
 public:
  enum class Kind { string, int64, boolean, array, object, null };
  using Array = std::vector<CanonicalJSONValue>;
  // Members keyed by their UTF-8 bytes; member order as received is not kept.
  using Object = std::map<std::string, CanonicalJSONValue>;

  // The text every out-of-domain value is reported with.
  static constexpr const char* kOutOfDomainDescription =
      "Value outside the canonical feed domain (strings/ints/bools/null/arrays/objects)";

  // The way from the top of a value down to one inside it: an element's index or a member's key at each level.
  using Trail = std::vector<std::variant<std::size_t, std::string_view>>;

  // A value outside the domain: a number with a fraction or exponent, or an integer outside the signed 64-bit
  // range. what() is exactly kOutOfDomainDescription; `path` names where it sat ("[2].sources[0].note"), made from
  // `trail`: each key in it is cut to a short excerpt, and a way too deep to quote whole keeps only its first and
  // last levels with "..." between them, so the path stays under 1 KiB.
  class OutOfDomainError : public JsonError {
   public:
    explicit OutOfDomainError(const Trail& trail);
    std::string path;
  };

  CanonicalJSONValue() = default;  // null
  static CanonicalJSONValue string(std::string text);
  static CanonicalJSONValue int64(std::int64_t number);
  static CanonicalJSONValue boolean(bool value);
  static CanonicalJSONValue array(Array elements);
  static CanonicalJSONValue object(Object members);
  static CanonicalJSONValue null() { return {}; }

  Kind kind() const { return static_cast<Kind>(storage_.index()); }
  // The payload when the value is of that kind, else nullptr.
  const std::string* asString() const { return std::get_if<std::string>(&storage_); }
  const std::int64_t* asInt64() const { return std::get_if<std::int64_t>(&storage_); }
  const bool* asBoolean() const { return std::get_if<bool>(&storage_); }
  const Array* asArray() const { return std::get_if<Array>(&storage_); }
  const Object* asObject() const { return std::get_if<Object>(&storage_); }

  // Reads one JSON value: null, booleans, integers within the signed 64-bit range, strings, and arrays and objects
  // of such values. Anything else anywhere inside throws OutOfDomainError, so no partial value is returned.
  static CanonicalJSONValue fromJson(const Json& json);
  // The JSON form of the value, for a caller's own JSON writer (member order and escaping are then the writer's).
  Json toJson() const;

  // The one byte form that is signed: UTF-8 JSON without whitespace, object members in ascending byte order of
  // their keys at every depth, array order kept, integers as plain decimal, strings with only '"', '\' and the
  // characters below U+0020 escaped (b, f, n, r, t, else \u00xx in lower case), the solidus and non-ASCII text
  // written as themselves, no Unicode normalisation. Throws JsonError when a string is not valid UTF-8.
  static std::string canonicalBytes(const CanonicalJSONValue& value);

  // Structural equality: same kind and equal payloads; arrays element by element; objects by key set and the
  // value under each key; texts (values and keys) equal under Unicode canonical equivalence. int64 1 and boolean
  // true differ.
  friend bool operator==(const CanonicalJSONValue& a, const CanonicalJSONValue& b);

 private:
  // Alternatives in the order of Kind.
  std::variant<std::string, std::int64_t, bool, Array, Object, std::monostate> storage_{std::monostate{}};
};

}  // namespace quelvaris
