/*
 * Gives one shared on-device model that always reports platformUnsupported and refuses to make an
 * executor.
 */
#include "LanguageModel/SystemLanguageModel.h"

#include "LanguageModel/GenerationError.h"

namespace quelvaris {

std::shared_ptr<const SystemLanguageModel> SystemLanguageModel::defaultModel() {
  // The function-local static is built once, thread-safely on the first call, so every caller
  // shares the same instance.
  static const auto model = std::make_shared<const SystemLanguageModel>();
  return model;
}

ModelAvailability SystemLanguageModel::availability() const {
  return ModelAvailability::unavailable(ModelAvailability::UnavailableReason::platformUnsupported);
}

std::unique_ptr<LanguageModelExecutor> SystemLanguageModel::makeExecutor() const {
  throw GenerationError(GenerationError::Kind::modelUnavailable, "no on-device language model on this platform");
}

}  // namespace quelvaris
