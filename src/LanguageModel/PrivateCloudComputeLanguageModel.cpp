/*
 * Reports the private cloud model as unsupported on this platform and refuses to make an executor.
 */
#include "LanguageModel/PrivateCloudComputeLanguageModel.h"

#include "LanguageModel/GenerationError.h"

namespace quelvaris {

ModelAvailability PrivateCloudComputeLanguageModel::availability() const {
  return ModelAvailability::unavailable(ModelAvailability::UnavailableReason::platformUnsupported);
}

std::unique_ptr<LanguageModelExecutor> PrivateCloudComputeLanguageModel::makeExecutor() const {
  // A session does not get here, because run throws on the unavailable availability before asking
  // for an executor.
  throw GenerationError(GenerationError::Kind::modelUnavailable, "no private cloud model on this platform");
}

}  // namespace quelvaris
