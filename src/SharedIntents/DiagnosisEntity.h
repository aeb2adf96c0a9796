#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quelvaris {

// What the widget can say about an anomaly without the host: its summary and a pointer to the guided action. Offered
// only through DiagnosisQuery; no intent takes one as a parameter.
struct DiagnosisEntity {
  static constexpr std::string_view typeDisplayName = "Diagnosis";
  static constexpr std::string_view guidedActionText = "Open Quelvaris for the guided action.";

  // The anomaly's condition key.
  std::string id;
  std::string whatItIs;
  std::string suggestedAction;
  std::int64_t safetyTier = 3;

  friend bool operator==(const DiagnosisEntity&, const DiagnosisEntity&) = default;

  const std::string& title() const { return whatItIs; }
  const std::string& subtitle() const { return suggestedAction; }
};

}  // namespace quelvaris
