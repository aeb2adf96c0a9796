#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "LanguageModel/ContextOptions.h"
#include "LanguageModel/GenerationOptions.h"
#include "LanguageModel/GenerationSchema.h"
#include "LanguageModel/ToolDefinition.h"
#include "LanguageModel/Transcript.h"

namespace quelvaris {

// One turn a session asks of a model: the transcript so far (instructions, the prompt, and any tool calls and
// outputs of earlier turns of this request), the tools the model may call, and the schema its answer must follow.
struct LanguageModelExecutorGenerationRequest {
  Transcript transcript;
  std::vector<ToolDefinition> enabledToolDefinitions;
  // Present when the request generates a type.
  std::optional<GenerationSchema> schema;
  // Whether the schema is also written into the prompt; nullopt leaves the placement to the model.
  std::optional<bool> includeSchemaInPrompt;
  GenerationOptions options;
  std::optional<ContextOptions> contextOptions;
  std::map<std::string, std::string> metadata;

  friend bool operator==(const LanguageModelExecutorGenerationRequest&,
                         const LanguageModelExecutorGenerationRequest&) = default;
};

}  // namespace quelvaris
