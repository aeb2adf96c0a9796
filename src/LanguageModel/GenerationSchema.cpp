/*
 * Turns a GenerationSchema into the JSON Schema object a model reads, and checks generated content
 * against the same schema. toJson walks the properties in declaration order, writing each one's
 * type, description, item type and enum, and lists every property as required. validate walks the
 * same list and requires each property to be present, of its type and within its guides. It then
 * rejects any member the schema does not declare. Both use jsonTypeName, so the type names shown
 * to the model match those named in errors.
 */
#include "LanguageModel/GenerationSchema.h"

#include <algorithm>
#include <cstdint>

#include "Foundation/Json.h"
#include "LanguageModel/GenerationError.h"

namespace quelvaris {

namespace {

// Lists of texts are JSON arrays; toJson writes their string item type separately under "items".
std::string_view jsonTypeName(GenerationSchema::ValueType type) {
  switch (type) {
    case GenerationSchema::ValueType::string: return "string";
    case GenerationSchema::ValueType::integer: return "integer";
    case GenerationSchema::ValueType::number: return "number";
    case GenerationSchema::ValueType::boolean: return "boolean";
    case GenerationSchema::ValueType::stringArray: return "array";
  }
  // Fallback for a value outside the enumerators.
  return "string";
}

// Errors name the schema's type first, for example "decodingFailure: Person: property 'age' is
// missing".
[[noreturn]] void refuse(const std::string& typeName, const std::string& why) {
  throw GenerationError(GenerationError::Kind::decodingFailure, typeName + ": " + why);
}

bool hasType(const OrderedJson& value, GenerationSchema::ValueType type) {
  switch (type) {
    case GenerationSchema::ValueType::string: return value.is_string();
    case GenerationSchema::ValueType::integer:
      // Held to the rule the answer's integer properties are read with.
      return json::exactInteger<std::int64_t>(Json(value)).has_value();
    // Any JSON number passes for number, integers included.
    case GenerationSchema::ValueType::number: return value.is_number();
    case GenerationSchema::ValueType::boolean: return value.is_boolean();
    // An empty array is accepted.
    case GenerationSchema::ValueType::stringArray:
      return value.is_array() && std::all_of(value.begin(), value.end(), [](const OrderedJson& item) {
               return item.is_string();
             });
  }
  return false;
}

// The value must be accepted by every guide, so with several guides it must appear in all of their
// lists. A value that is not a string fails any guide, and an empty guide list means no limit.
bool withinGuides(const OrderedJson& value, const std::vector<GenerationGuide>& guides) {
  return std::all_of(guides.begin(), guides.end(), [&](const GenerationGuide& guide) {
    const auto& allowed = guide.allowedValues();
    return value.is_string() &&
           std::find(allowed.begin(), allowed.end(), value.get<std::string>()) != allowed.end();
  });
}

}  // namespace

GenerationSchema::GenerationSchema(std::string typeName, std::optional<std::string> description,
                                   std::vector<Property> properties)
    : typeName_(std::move(typeName)), description_(std::move(description)), properties_(std::move(properties)) {}

// Linear search by exact name; when names repeat, the first match wins.
const GenerationSchema::Property* GenerationSchema::property(std::string_view name) const {
  for (const Property& candidate : properties_) {
    if (candidate.name == name) return &candidate;
  }
  return nullptr;
}

OrderedJson GenerationSchema::toJson() const {
  // Ordered JSON keeps the keys in the order they are assigned below, and the properties in
  // declaration order.
  OrderedJson schema = OrderedJson::object();
  schema["title"] = typeName_;
  if (description_) schema["description"] = *description_;
  schema["type"] = "object";
  OrderedJson properties = OrderedJson::object();
  OrderedJson required = OrderedJson::array();
  for (const Property& property : properties_) {
    OrderedJson entry = OrderedJson::object();
    entry["type"] = jsonTypeName(property.type);
    if (property.description) entry["description"] = *property.description;
    if (property.type == ValueType::stringArray) entry["items"] = OrderedJson{{"type", "string"}};
    // Each guide assigns "enum" in turn, so the values written are the last guide's.
    for (const GenerationGuide& guide : property.guides) entry["enum"] = guide.allowedValues();
    properties[property.name] = std::move(entry);
    required.push_back(property.name);
  }
  schema["properties"] = std::move(properties);
  schema["required"] = std::move(required);
  schema["additionalProperties"] = false;
  return schema;
}

void GenerationSchema::validate(const GeneratedContent& content) const {
  const OrderedJson& value = content.json();
  if (!value.is_object()) refuse(typeName_, "content is not a structure");
  for (const Property& property : properties_) {
    const auto found = value.find(property.name);
    // A member that is present but null passes this check, then fails the type check, because no
    // ValueType accepts null.
    if (found == value.end()) refuse(typeName_, "property '" + property.name + "' is missing");
    if (!hasType(*found, property.type)) {
      refuse(typeName_, "property '" + property.name + "' is not of type " + std::string(jsonTypeName(property.type)));
    }
    if (!withinGuides(*found, property.guides)) {
      refuse(typeName_, "property '" + property.name + "' is outside its allowed values");
    }
  }
  // Runs only after every declared property has passed. A missing or mistyped property is
  // therefore reported before an unexpected member.
  for (const auto& member : value.items()) {
    if (property(member.key()) == nullptr) refuse(typeName_, "unexpected property '" + member.key() + "'");
  }
}

}  // namespace quelvaris
