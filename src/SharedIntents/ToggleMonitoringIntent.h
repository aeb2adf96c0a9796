#pragma once

#include <string_view>

#include "SharedIntents/IntentEnvironment.h"
#include "SharedIntents/IntentResult.h"

namespace quelvaris {

// Switches monitoring on or off; the monitoring control supplies the new value.
struct ToggleMonitoringIntent {
  static constexpr std::string_view title = "Set Monitoring";
  static constexpr std::string_view valueTitle = "Monitoring";

  bool value = true;

  // Stores the value under "monitoringEnabled" in the shared defaults (when there is a container), queues
  // setMonitoring with it, and answers with an empty result. When the shared defaults cannot be written it throws
  // as SharedDefaults::setMonitoringEnabled does, and queues nothing. A command that must be queued and is not
  // throws as IntentPlumbing::enqueue says.
  IntentResult perform(const IntentEnvironment& environment) const;
};

}  // namespace quelvaris
