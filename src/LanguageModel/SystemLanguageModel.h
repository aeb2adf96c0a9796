#pragma once

#include <memory>

#include "LanguageModel/LanguageModel.h"

namespace quelvaris {

// The platform's on-device language model. Linux offers none: the model reports itself unavailable
// (platformUnsupported), offers no token counting, and a session on it fails every request with
// GenerationError(modelUnavailable). Callers therefore end at the cards they compose without a model.
class SystemLanguageModel final : public LanguageModel {
 public:
  // The shared default model.
  static std::shared_ptr<const SystemLanguageModel> defaultModel();

  ModelAvailability availability() const override;
  std::unique_ptr<LanguageModelExecutor> makeExecutor() const override;
};

}  // namespace quelvaris
