/*
 * Holds a model's generated JSON value with an optional generation id, and reads typed properties
 * out of it. fromJsonText parses the answer text in ordered form. value and optionalValue look a
 * property up in the object and pass it to convert, which goes through the strict JSON readers.
 * Every failure on that path (a parse error, a non-object value, a missing member or a type
 * mismatch) surfaces as a GenerationError of kind decodingFailure. The reader templates are
 * defined only here and explicitly instantiated at the end for six types.
 */
#include "LanguageModel/GeneratedContent.h"

#include "Foundation/Json.h"
#include "LanguageModel/GenerationError.h"

namespace quelvaris {

namespace {

// Builds the detail as "property 'name': why", so the full error text reads, for example,
// "decodingFailure: property 'age': missing".
[[noreturn]] void fail(std::string_view property, const std::string& why) {
  throw GenerationError(GenerationError::Kind::decodingFailure,
                        "property '" + std::string(property) + "': " + why);
}

// Converts one member with the strict JSON readers; their JsonError becomes a decoding failure of the property.
template <class T>
T convert(const OrderedJson& member, std::string_view property) {
  try {
    // Converts the ordered member into the plain Json type that the json::as readers take.
    const Json plain(member);
    // A list of texts is checked as an array, and each item is read as a string. Any non-string
    // item throws JsonError, which fails the whole property.
    if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      if (!plain.is_array()) throw JsonError("expected an array of strings");
      std::vector<std::string> items;
      items.reserve(plain.size());
      for (const Json& item : plain) items.push_back(json::as<std::string>(item, property));
      return items;
    } else {
      return json::as<T>(plain, property);
    }
  } catch (const JsonError& error) {
    // Only JsonError is translated here; any other exception passes through unchanged.
    fail(property, error.what());
  }
}

}  // namespace

GeneratedContent::GeneratedContent(OrderedJson value, std::optional<std::string> generationID)
    : value_(std::move(value)), generationID_(std::move(generationID)) {}

GeneratedContent GeneratedContent::fromJsonText(std::string_view text, std::optional<std::string> generationID) {
  try {
    // Parsed into the ordered form so the model's property order survives.
    return GeneratedContent(json::parseOrdered(text), std::move(generationID));
  } catch (const JsonError& error) {
    // A parse failure becomes decodingFailure, with the parser's message after "answer is not
    // JSON: ".
    throw GenerationError(GenerationError::Kind::decodingFailure, std::string("answer is not JSON: ") + error.what());
  }
}

std::string GeneratedContent::jsonText() const { return json::dump(value_); }

bool GeneratedContent::hasProperty(std::string_view property) const {
  // Returns false rather than throwing when the value is not an object, unlike the typed readers.
  return value_.is_object() && value_.contains(property);
}

template <class T>
T GeneratedContent::value(std::string_view property) const {
  if (!value_.is_object()) fail(property, "content is not a structure");
  const auto found = value_.find(property);
  // A member that is present but null counts as missing here, so value throws for it while
  // hasProperty still reports true.
  if (found == value_.end() || found->is_null()) fail(property, "missing");
  return convert<T>(*found, property);
}

template <class T>
std::optional<T> GeneratedContent::optionalValue(std::string_view property) const {
  if (!value_.is_object()) fail(property, "content is not a structure");
  const auto found = value_.find(property);
  // Missing and null both yield nullopt, but a present value of the wrong type still throws
  // through convert.
  if (found == value_.end() || found->is_null()) return std::nullopt;
  return convert<T>(*found, property);
}

// The template bodies exist only in this file, so a reader type not instantiated through this
// macro fails at link time.
#define QUELVARIS_GENERATED_CONTENT_READERS(T)                                   \
  template T GeneratedContent::value<T>(std::string_view) const;                \
  template std::optional<T> GeneratedContent::optionalValue<T>(std::string_view) const;

QUELVARIS_GENERATED_CONTENT_READERS(std::string)
QUELVARIS_GENERATED_CONTENT_READERS(std::int64_t)
QUELVARIS_GENERATED_CONTENT_READERS(std::int32_t)
QUELVARIS_GENERATED_CONTENT_READERS(double)
QUELVARIS_GENERATED_CONTENT_READERS(bool)
using StringList = std::vector<std::string>;
QUELVARIS_GENERATED_CONTENT_READERS(StringList)

#undef QUELVARIS_GENERATED_CONTENT_READERS

}  // namespace quelvaris
