#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "Foundation/Json.h"
#include "LanguageModel/LanguageModelPlatform.h"
#include "Support/FakeLanguageModel.h"

namespace quelvaris::testing {

// A language-model platform made of fake models. Configure it before handing it to the code under test.
// By default the on-device model is a fresh (available) FakeLanguageModel, the private-cloud model is not offered,
// and the program holds no entitlements.
class FakeLanguageModelPlatform final : public LanguageModelPlatform {
 public:
  // The model defaultModel() returns.
  std::shared_ptr<FakeLanguageModel> onDevice = std::make_shared<FakeLanguageModel>();
  // The model makePrivateCloudComputeModel() returns (every call returns this same model).
  std::shared_ptr<FakeLanguageModel> privateCloud = std::make_shared<FakeLanguageModel>();
  // Whether the private-cloud model is offered.
  bool privateCloudOffered = false;
  // The value entitlementValue() returns for the private-cloud entitlement (null for any other name).
  Json privateCloudEntitlement = nullptr;
  // Makes entitlementValue() throw.
  bool entitlementReadFails = false;

  std::shared_ptr<const LanguageModel> defaultModel() const override { return onDevice; }
  bool offersPrivateCloudCompute() const override { return privateCloudOffered; }
  std::shared_ptr<const LanguageModel> makePrivateCloudComputeModel() const override {
    ++privateCloudModelsMade_;
    return privateCloud;
  }
  Json entitlementValue(std::string_view name) const override;

  // How many times makePrivateCloudComputeModel() was called.
  int privateCloudModelsMade() const { return privateCloudModelsMade_.load(); }

 private:
  mutable std::atomic<int> privateCloudModelsMade_{0};
};

}  // namespace quelvaris::testing
