#pragma once

#include <string>
#include <vector>

namespace quelvaris {

// A constraint on the values a model may generate for one property. The only guide this system needs limits a
// text to a fixed list of values.
class GenerationGuide {
 public:
  // Limits a text property to exactly these values, in this order.
  static GenerationGuide anyOf(std::vector<std::string> values) { return GenerationGuide(std::move(values)); }

  const std::vector<std::string>& allowedValues() const { return allowedValues_; }

  friend bool operator==(const GenerationGuide&, const GenerationGuide&) = default;

 private:
  explicit GenerationGuide(std::vector<std::string> values) : allowedValues_(std::move(values)) {}
  std::vector<std::string> allowedValues_;
};

}  // namespace quelvaris
