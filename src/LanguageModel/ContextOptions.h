#pragma once

namespace quelvaris {

// How much the model reasons before it answers (larger models only).
struct ContextOptions {
  enum class ReasoningLevel { standard, deep };

  ReasoningLevel reasoningLevel = ReasoningLevel::standard;

  friend bool operator==(const ContextOptions&, const ContextOptions&) = default;
};

}  // namespace quelvaris
