#pragma once

#include <optional>
#include <string_view>

namespace quelvaris {

// Whether a model can serve requests now. Callers only tell the available case from the unavailable one, which
// carries a reason.
class ModelAvailability {
 public:
  enum class UnavailableReason {
    deviceNotEligible,     // this machine cannot run the model
    modelNotEnabled,       // the user has not turned the model on
    modelNotReady,         // the model is still being downloaded or prepared
    platformUnsupported,   // this platform has no such model at all
  };

  static ModelAvailability available() { return ModelAvailability(std::nullopt); }
  static ModelAvailability unavailable(UnavailableReason reason) { return ModelAvailability(reason); }

  bool isAvailable() const { return !reason_.has_value(); }
  // The reason when unavailable, else nullopt.
  const std::optional<UnavailableReason>& unavailableReason() const { return reason_; }

  // The text form of a reason: its name ("deviceNotEligible", ...).
  static std::string_view text(UnavailableReason reason);

  friend bool operator==(const ModelAvailability&, const ModelAvailability&) = default;

 private:
  explicit ModelAvailability(std::optional<UnavailableReason> reason) : reason_(reason) {}
  std::optional<UnavailableReason> reason_;
};

}  // namespace quelvaris
