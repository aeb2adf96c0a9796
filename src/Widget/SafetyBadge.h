#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quelvaris {

// The badge beside the process name on the anomaly card, chosen by the card's safety tier.
struct SafetyBadge {
  // A colour token of the view toolkit: "orange", "green" or "secondary".
  std::string_view colour;
  std::string_view label;
  // A name in the platform's system symbol set.
  std::string_view symbol;

  friend bool operator==(const SafetyBadge&, const SafetyBadge&) = default;

  // Tier 2 an orange "Caution" triangle, 1 a green "Safe" check mark, anything else a secondary "Info" badge.
  static SafetyBadge forTier(std::int64_t safetyTier);

  // The one accessibility label of the whole badge: "Status: " and the label.
  std::string accessibilityLabel() const { return "Status: " + std::string(label); }
};

}  // namespace quelvaris
