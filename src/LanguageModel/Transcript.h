#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "LanguageModel/GeneratedContent.h"
#include "LanguageModel/GenerationOptions.h"
#include "LanguageModel/GenerationSchema.h"
#include "LanguageModel/ToolDefinition.h"

namespace quelvaris {

// The record of one session, oldest entry first: its instructions (with the tools offered), then for every request
// the prompt, any tool calls and tool outputs, and the model's response. A model sees the whole transcript on
// every turn.
struct Transcript {
  struct TextSegment {
    std::string content;
    friend bool operator==(const TextSegment&, const TextSegment&) = default;
  };
  struct StructuredSegment {
    GeneratedContent content;
    friend bool operator==(const StructuredSegment&, const StructuredSegment&) = default;
  };
  using Segment = std::variant<TextSegment, StructuredSegment>;

  struct Instructions {
    std::vector<Segment> segments;
    std::vector<ToolDefinition> toolDefinitions;
    friend bool operator==(const Instructions&, const Instructions&) = default;
  };
  struct Prompt {
    std::vector<Segment> segments;
    GenerationOptions options;
    // The schema the answer must follow, when the request generates a type.
    std::optional<GenerationSchema> responseFormat;
    friend bool operator==(const Prompt&, const Prompt&) = default;
  };
  struct ToolCall {
    std::string id;
    std::string toolName;
    GeneratedContent arguments;
    friend bool operator==(const ToolCall&, const ToolCall&) = default;
  };
  struct ToolCalls {
    std::vector<ToolCall> calls;
    friend bool operator==(const ToolCalls&, const ToolCalls&) = default;
  };
  struct ToolOutput {
    std::string toolCallID;
    std::string toolName;
    std::vector<Segment> segments;
    friend bool operator==(const ToolOutput&, const ToolOutput&) = default;
  };
  struct Response {
    std::vector<Segment> segments;
    friend bool operator==(const Response&, const Response&) = default;
  };
  using Entry = std::variant<Instructions, Prompt, ToolCalls, ToolOutput, Response>;

  std::vector<Entry> entries;

  // The text segments of `segments` joined with `separator`, in their order; other segments are skipped.
  static std::string joinedText(const std::vector<Segment>& segments, std::string_view separator);

  friend bool operator==(const Transcript&, const Transcript&) = default;
};

}  // namespace quelvaris
