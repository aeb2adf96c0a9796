/*
 * Reads the scripted entitlement: it throws when told to fail, and otherwise gives the
 * private-cloud value for that name and null for any other name.
 */
#include "Support/FakeLanguageModelPlatform.h"

#include <stdexcept>

#include "Foundation/Json.h"

namespace quelvaris::testing {

Json FakeLanguageModelPlatform::entitlementValue(std::string_view name) const {
  if (entitlementReadFails) throw std::runtime_error("FakeLanguageModelPlatform: entitlement read scripted to fail");
  return name == privateCloudComputeEntitlement ? privateCloudEntitlement : Json(nullptr);
}

}  // namespace quelvaris::testing
