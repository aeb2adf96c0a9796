/*
 * Gives models their defaults: both capabilities are declared, there is no token counting or
 * context size, and each tokenCount overload throws tokenCountingUnavailable.
 */
#include "LanguageModel/LanguageModel.h"

#include "LanguageModel/GenerationError.h"

namespace quelvaris {

namespace {

// Marked noreturn so the tokenCount overloads below can end in it without returning a value.
[[noreturn]] void noTokenCounting() {
  throw GenerationError(GenerationError::Kind::tokenCountingUnavailable, "this model does not count tokens");
}

}  // namespace

LanguageModelCapabilities LanguageModel::capabilities() const {
  return LanguageModelCapabilities({LanguageModelCapabilities::Capability::guidedGeneration,
                                    LanguageModelCapabilities::Capability::toolCalling});
}

// A model that overrides the tokenCount overloads needs to override this too, since callers budget
// prompts only when it is true.
bool LanguageModel::offersTokenCounting() const { return false; }

std::optional<std::int64_t> LanguageModel::contextSize() const { return std::nullopt; }

std::int64_t LanguageModel::tokenCount(const Instructions&) const { noTokenCounting(); }
std::int64_t LanguageModel::tokenCount(const GenerationSchema&) const { noTokenCounting(); }
std::int64_t LanguageModel::tokenCount(std::string_view) const { noTokenCounting(); }
std::int64_t LanguageModel::tokenCount(const Tools&) const { noTokenCounting(); }

}  // namespace quelvaris
