#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "LanguageModel/LanguageModelCapabilities.h"
#include "LanguageModel/Transcript.h"

namespace quelvaris {

// A model's refusal of a request it cannot serve: a capability it lacks (a schema, tools), or transcript content
// it cannot read. The text form (what()) is the debug description.
class LanguageModelError : public std::runtime_error {
 public:
  enum class Kind { unsupportedCapability, unsupportedTranscriptContent };
  using Metadata = std::map<std::string, std::string>;

  static LanguageModelError unsupportedCapability(LanguageModelCapabilities::Capability capability,
                                                  std::string debugDescription, Metadata metadata = {});
  static LanguageModelError unsupportedTranscriptContent(std::vector<Transcript::Segment> unsupportedContent,
                                                         std::string debugDescription, Metadata metadata = {});

  Kind kind() const { return kind_; }
  // The capability refused (unsupportedCapability only).
  const std::optional<LanguageModelCapabilities::Capability>& capability() const { return capability_; }
  // The content that could not be read (unsupportedTranscriptContent only).
  const std::vector<Transcript::Segment>& unsupportedContent() const { return unsupportedContent_; }
  const std::string& debugDescription() const { return debugDescription_; }
  const Metadata& metadata() const { return metadata_; }

 private:
  LanguageModelError(Kind kind, std::optional<LanguageModelCapabilities::Capability> capability,
                     std::vector<Transcript::Segment> unsupportedContent, std::string debugDescription,
                     Metadata metadata);

  Kind kind_;
  std::optional<LanguageModelCapabilities::Capability> capability_;
  std::vector<Transcript::Segment> unsupportedContent_;
  std::string debugDescription_;
  Metadata metadata_;
};

}  // namespace quelvaris
