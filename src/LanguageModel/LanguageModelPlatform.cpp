/*
 * Implements the Linux production platform and the shared entitlement check. The platform hands
 * out the system default model and a private-cloud model object, but reports no private-cloud
 * offer and no entitlements.
 */
#include "LanguageModel/LanguageModelPlatform.h"

#include <exception>

#include "Foundation/Json.h"
#include "LanguageModel/PrivateCloudComputeLanguageModel.h"
#include "LanguageModel/SystemLanguageModel.h"

namespace quelvaris {

bool LanguageModelPlatform::holdsEntitlement(std::string_view name) const {
  // Any std::exception raised while reading the value counts as not holding the entitlement. Only
  // a JSON boolean true passes, so a string or a number does not.
  try {
    const Json value = entitlementValue(name);
    return value.is_boolean() && value.get<bool>();
  } catch (const std::exception&) {
    return false;
  }
}

// A function-local static, created once on the first call and shared by every caller after that.
const LanguageModelPlatform& LanguageModelPlatform::system() {
  static const SystemLanguageModelPlatform platform;
  return platform;
}

std::shared_ptr<const LanguageModel> SystemLanguageModelPlatform::defaultModel() const {
  return SystemLanguageModel::defaultModel();
}

bool SystemLanguageModelPlatform::offersPrivateCloudCompute() const { return false; }

// Returns a model even though offersPrivateCloudCompute is false; that model's availability tells
// whether it can serve requests.
std::shared_ptr<const LanguageModel> SystemLanguageModelPlatform::makePrivateCloudComputeModel() const {
  return std::make_shared<const PrivateCloudComputeLanguageModel>();
}

// Linux has no code-signing entitlements, so the program never holds one.
Json SystemLanguageModelPlatform::entitlementValue(std::string_view) const { return nullptr; }

}  // namespace quelvaris
