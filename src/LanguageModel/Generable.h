#pragma once

#include <concepts>

#include "LanguageModel/GeneratedContent.h"
#include "LanguageModel/GenerationSchema.h"

namespace quelvaris {

// A type a model can generate. It provides:
//  - `static GenerationSchema generationSchema()`: its properties, in declaration order;
//  - `static T fromGeneratedContent(const GeneratedContent&)`: reads every property by name and throws
//    GenerationError(decodingFailure) when one is missing or has the wrong type;
//  - `GeneratedContent generatedContent() const`: its properties by name, in declaration order, no generation id;
//  - `T::PartiallyGenerated`, the streamed form: the generation id and every property optional, with
//    `static PartiallyGenerated fromGeneratedContent(const GeneratedContent&)` that takes the content's
//    generation id and reads each property only when it is present.
template <class T>
concept Generable = requires(const T& value, const GeneratedContent& content) {
  { T::generationSchema() } -> std::convertible_to<GenerationSchema>;
  { T::fromGeneratedContent(content) } -> std::same_as<T>;
  { value.generatedContent() } -> std::convertible_to<GeneratedContent>;
  { T::PartiallyGenerated::fromGeneratedContent(content) } -> std::same_as<typename T::PartiallyGenerated>;
};

// A session's answer: the value (`content`) and what the model generated for it (`rawContent`).
template <class Content>
struct Response {
  Content content;
  GeneratedContent rawContent;
};

}  // namespace quelvaris
