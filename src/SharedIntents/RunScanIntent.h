#pragma once

#include <string_view>

#include "SharedIntents/IntentEnvironment.h"
#include "SharedIntents/IntentResult.h"

namespace quelvaris {

// Asks the host for an immediate scan of every process.
struct RunScanIntent {
  static constexpr std::string_view title = "Run Scan";
  static constexpr std::string_view dialog = "Scan requested.";

  // Queues runScan.
  IntentResult perform(const IntentEnvironment& environment) const;
};

}  // namespace quelvaris
