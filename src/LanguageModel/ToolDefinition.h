#pragma once

#include <string>

#include "LanguageModel/GenerationSchema.h"

namespace quelvaris {

// What a model is told about a tool it may call: its name, what it does and the schema of its arguments.
struct ToolDefinition {
  std::string name;
  std::string description;
  GenerationSchema parameters;

  friend bool operator==(const ToolDefinition&, const ToolDefinition&) = default;
};

}  // namespace quelvaris
