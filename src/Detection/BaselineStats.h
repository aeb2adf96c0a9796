#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Detection/Anomaly.h"
#include "Foundation/Date.h"

namespace quelvaris {

// A process key's moving averages of processor and memory use.
struct BaselineStats {
  // Percent of one core, weight 0.03 per observation.
  double ewmaCPUPercent = 0;
  // Mebibytes, weight 0.03 per observation.
  double ewmaRSSMB = 0;
  std::int64_t sampleCount = 0;
  Date firstSeen;
  Date lastSeen;

  // "Normally uses about 3% of your total processing power and less than 1% of your memory over the last 12 days."
  // with this machine's active cores and physical memory.
  std::string sentence() const;
  // The same for a machine of `cores` active cores and `physicalBytes` of memory.
  std::string sentence(std::int64_t cores, std::uint64_t physicalBytes) const;
  // The sentence, or nullopt for a sustainedCPU anomaly whose current use is not above the usual level.
  std::optional<std::string> groundingSentence(double currentCPUPercent, Anomaly::Kind kind) const;

  friend bool operator==(const BaselineStats&, const BaselineStats&) = default;
};

}  // namespace quelvaris
