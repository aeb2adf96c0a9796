#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Detection/SensorStatus.h"
#include "Foundation/Date.h"

namespace quelvaris {

// The anomaly the host shows as its top card, as a choice the user can pick in an intent.
struct AnomalyEventEntity {
  // How the type is shown.
  static constexpr std::string_view typeDisplayName = "Anomaly";

  // The anomaly's condition key.
  std::string id;
  std::string processName;
  std::string kind;
  std::string summary;
  // 1 safe, 2 caution, other values informational.
  std::int64_t safetyTier = 3;
  // When the entity was built: the status file carries no detection time.
  Date detectedAt;

  friend bool operator==(const AnomalyEventEntity&, const AnomalyEventEntity&) = default;

  // The entity for a status file's top card, built at `now`.
  static AnomalyEventEntity fromCard(const SensorStatus::TopCard& card, Date now);

  // The process name.
  const std::string& title() const { return processName; }
  // The kind, " — " and the summary.
  std::string subtitle() const;
};

}  // namespace quelvaris
