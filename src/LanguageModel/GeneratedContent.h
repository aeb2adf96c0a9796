#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Json.h"

namespace quelvaris {

// What a model generated for a schema: a JSON value (for a generable type, an object whose members are the type's
// properties in schema order) and, for streamed generation, the id of the generation it belongs to.
//
// Values convert to and from generated content by property name. The typed readers are strict in the way our JSON
// readers are: an integer must be a JSON integer in range, a text a JSON string, a list of texts an array of
// strings. Every reader failure is a GenerationError of kind decodingFailure naming the property.
class GeneratedContent {
 public:
  GeneratedContent() = default;
  explicit GeneratedContent(OrderedJson value, std::optional<std::string> generationID = std::nullopt);

  // Reads a model's answer text as JSON. Throws GenerationError(decodingFailure) when it is not one JSON document.
  static GeneratedContent fromJsonText(std::string_view text, std::optional<std::string> generationID = std::nullopt);

  const OrderedJson& json() const { return value_; }
  const std::optional<std::string>& generationID() const { return generationID_; }
  // Compact JSON text of the value, as a model writes it.
  std::string jsonText() const;

  // True when the value is an object holding `property` (a null value counts as present).
  bool hasProperty(std::string_view property) const;

  // The property's value. T is one of std::string, int64_t, int32_t, double, bool, std::vector<std::string>.
  // Throws GenerationError(decodingFailure) when the value is not an object, the property is missing or null,
  // or it has another type.
  template <class T>
  T value(std::string_view property) const;

  // The property's value, or nullopt when it is missing or null. Throws GenerationError(decodingFailure) when the
  // value is not an object or the property has another type.
  template <class T>
  std::optional<T> optionalValue(std::string_view property) const;

  friend bool operator==(const GeneratedContent&, const GeneratedContent&) = default;

 private:
  OrderedJson value_;
  std::optional<std::string> generationID_;
};

}  // namespace quelvaris
