#pragma once

#include <algorithm>
#include <vector>

namespace quelvaris {

// What a model can do beyond plain text: follow a generation schema, call tools.
class LanguageModelCapabilities {
 public:
  enum class Capability { guidedGeneration, toolCalling };

  explicit LanguageModelCapabilities(std::vector<Capability> capabilities = {})
      : capabilities_(std::move(capabilities)) {}

  bool contains(Capability capability) const {
    return std::find(capabilities_.begin(), capabilities_.end(), capability) != capabilities_.end();
  }

  friend bool operator==(const LanguageModelCapabilities&, const LanguageModelCapabilities&) = default;

 private:
  std::vector<Capability> capabilities_;
};

}  // namespace quelvaris
