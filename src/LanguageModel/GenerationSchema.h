#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/JsonFwd.h"
#include "LanguageModel/GeneratedContent.h"
#include "LanguageModel/GenerationGuide.h"

namespace quelvaris {

// The shape a model must generate: a structure with named properties in declaration order, each with a type, an
// optional description that tells the model what to write, and guides that narrow its values. A generable type's
// schema is its static generationSchema(); a tool's parameters are its Arguments type's schema.
class GenerationSchema {
 public:
  enum class ValueType { string, integer, number, boolean, stringArray };

  struct Property {
    std::string name;
    std::optional<std::string> description;
    ValueType type = ValueType::string;
    std::vector<GenerationGuide> guides;

    friend bool operator==(const Property&, const Property&) = default;
  };

  // `typeName` names the generated type (it titles the schema shown to a model); `description` describes the
  // whole type; `properties` keep their order.
  GenerationSchema(std::string typeName, std::optional<std::string> description, std::vector<Property> properties);

  const std::string& typeName() const { return typeName_; }
  const std::optional<std::string>& description() const { return description_; }
  const std::vector<Property>& properties() const { return properties_; }
  // The property called `name`, or nullptr.
  const Property* property(std::string_view name) const;

  // The schema as a model reads it: a JSON Schema object with "title", "description" (when there is one),
  // "type": "object", "properties" in declaration order (each with "type", "description", "items" for lists and
  // "enum" for an anyOf guide), "required" listing every property and "additionalProperties": false.
  OrderedJson toJson() const;

  // Checks that `content` is what a model constrained by this schema produces: an object with every property,
  // each of its type (integers in the signed 64-bit range) and within its guides, and no other members. Throws
  // GenerationError(decodingFailure) naming the first property that is not.
  void validate(const GeneratedContent& content) const;

  friend bool operator==(const GenerationSchema&, const GenerationSchema&) = default;

 private:
  std::string typeName_;
  std::optional<std::string> description_;
  std::vector<Property> properties_;
};

}  // namespace quelvaris
