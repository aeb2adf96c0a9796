/*
 * Builds LanguageModelError values through two named factories. Each fills only the fields of its
 * own kind and leaves the other field empty. The private constructor passes the debug description
 * to runtime_error, so what() returns it, and also keeps its own copy for debugDescription().
 */
#include "LanguageModel/LanguageModelError.h"

namespace quelvaris {

// The base is initialized before the members, so runtime_error receives the full text before
// debugDescription is moved into debugDescription_.
LanguageModelError::LanguageModelError(Kind kind, std::optional<LanguageModelCapabilities::Capability> capability,
                                       std::vector<Transcript::Segment> unsupportedContent,
                                       std::string debugDescription, Metadata metadata)
    : std::runtime_error(debugDescription),
      kind_(kind),
      capability_(capability),
      unsupportedContent_(std::move(unsupportedContent)),
      debugDescription_(std::move(debugDescription)),
      metadata_(std::move(metadata)) {}

LanguageModelError LanguageModelError::unsupportedCapability(LanguageModelCapabilities::Capability capability,
                                                             std::string debugDescription, Metadata metadata) {
  // A capability refusal carries no transcript content, so unsupportedContent() is empty.
  return LanguageModelError(Kind::unsupportedCapability, capability, {}, std::move(debugDescription),
                            std::move(metadata));
}

LanguageModelError LanguageModelError::unsupportedTranscriptContent(std::vector<Transcript::Segment> unsupportedContent,
                                                                    std::string debugDescription, Metadata metadata) {
  // A content refusal carries no capability, so capability() is nullopt.
  return LanguageModelError(Kind::unsupportedTranscriptContent, std::nullopt, std::move(unsupportedContent),
                            std::move(debugDescription), std::move(metadata));
}

}  // namespace quelvaris
