#pragma once

#include <map>
#include <optional>
#include <string>

#include "LanguageModel/ContextOptions.h"
#include "LanguageModel/GenerationOptions.h"

namespace quelvaris {

// How a session sends one request. The defaults are the on-device request: schema written into the prompt,
// default generation options, no context options, no metadata. The private-cloud request instead leaves the
// schema placement to the model (nullopt) and asks for deep reasoning.
struct RespondOptions {
  std::optional<bool> includeSchemaInPrompt = true;
  GenerationOptions options;
  std::optional<ContextOptions> contextOptions;
  std::map<std::string, std::string> metadata;

  friend bool operator==(const RespondOptions&, const RespondOptions&) = default;
};

}  // namespace quelvaris
