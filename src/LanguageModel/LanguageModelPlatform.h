#pragma once

#include <memory>
#include <string_view>

#include "Foundation/JsonFwd.h"
#include "LanguageModel/LanguageModel.h"

namespace quelvaris {

// The platform's language-model services, behind one interface so callers can be given a scripted platform in
// tests. The production platform (system()) has no model: its default model is unavailable, it offers no
// private-cloud model, and the program holds no entitlements.
class LanguageModelPlatform {
 public:
  // The entitlement a program must hold before it sends a request to the private-cloud model.
  static constexpr std::string_view privateCloudComputeEntitlement = "com.apple.developer.private-cloud-compute";

  virtual ~LanguageModelPlatform() = default;

  // The on-device default model (which may be unavailable; ask its availability()).
  virtual std::shared_ptr<const LanguageModel> defaultModel() const = 0;

  // Whether the platform offers the private-cloud model at all. Callers ask for the model only when it does.
  virtual bool offersPrivateCloudCompute() const = 0;
  // A new private-cloud model (which may be unavailable; ask its availability()).
  virtual std::shared_ptr<const LanguageModel> makePrivateCloudComputeModel() const = 0;

  // The running program's own value of the entitlement `name`: null when it holds none. May throw when the
  // value cannot be read.
  virtual Json entitlementValue(std::string_view name) const = 0;

  // True only when entitlementValue(name) is the boolean true; any other value and any failure count as missing.
  bool holdsEntitlement(std::string_view name) const;

  // The platform of this machine.
  static const LanguageModelPlatform& system();
};

// The production platform on Linux.
class SystemLanguageModelPlatform final : public LanguageModelPlatform {
 public:
  std::shared_ptr<const LanguageModel> defaultModel() const override;
  bool offersPrivateCloudCompute() const override;
  std::shared_ptr<const LanguageModel> makePrivateCloudComputeModel() const override;
  Json entitlementValue(std::string_view name) const override;
};

}  // namespace quelvaris
