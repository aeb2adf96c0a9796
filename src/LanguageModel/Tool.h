#pragma once

#include <stop_token>
#include <string>

#include "LanguageModel/Generable.h"
#include "LanguageModel/GeneratedContent.h"
#include "LanguageModel/GenerationSchema.h"
#include "LanguageModel/ToolDefinition.h"

namespace quelvaris {

// Something a model may call during a request to read evidence. A tool is an immutable value: the session may
// call it from any thread, several times, and concurrently with other tools.
class Tool {
 public:
  virtual ~Tool() = default;

  // The name the model calls the tool by.
  virtual std::string name() const = 0;
  // What the tool answers, in words the model reads.
  virtual std::string description() const = 0;
  // The schema of the tool's arguments.
  virtual GenerationSchema parameters() const = 0;
  // Answers one call. `arguments` already conforms to parameters() (the session checks it). May block; should
  // return early when `stop` is requested. A thrown exception fails the whole request (GenerationError of kind
  // toolCallFailed).
  virtual std::string call(const GeneratedContent& arguments, std::stop_token stop) const = 0;

  ToolDefinition definition() const { return ToolDefinition{name(), description(), parameters()}; }
};

// A tool whose arguments are a generable type: the schema is Arguments::generationSchema() and the model's
// arguments arrive converted.
template <Generable ArgumentsType>
class GenerableTool : public Tool {
 public:
  using Arguments = ArgumentsType;

  GenerationSchema parameters() const final { return Arguments::generationSchema(); }
  std::string call(const GeneratedContent& arguments, std::stop_token stop) const final {
    return call(Arguments::fromGeneratedContent(arguments), stop);
  }
  // Answers one call with typed arguments.
  virtual std::string call(const Arguments& arguments, std::stop_token stop) const = 0;
};

}  // namespace quelvaris
