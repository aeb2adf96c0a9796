#pragma once

#include <memory>

#include "LanguageModel/LanguageModel.h"

namespace quelvaris {

// The platform's larger server-side model, reached through private cloud compute. Linux offers none: the model
// reports itself unavailable (platformUnsupported) and a session on it fails every request with
// GenerationError(modelUnavailable). LanguageModelPlatform::offersPrivateCloudCompute() says so up front.
class PrivateCloudComputeLanguageModel final : public LanguageModel {
 public:
  ModelAvailability availability() const override;
  std::unique_ptr<LanguageModelExecutor> makeExecutor() const override;
};

}  // namespace quelvaris
