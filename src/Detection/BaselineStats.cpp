#include "Detection/BaselineStats.h"

#include <unistd.h>

#include <cmath>

#include "Foundation/NumberText.h"
#include "Judgment/MachineLoad.h"

namespace quelvaris {
namespace {

std::int64_t activeCores() { return static_cast<std::int64_t>(sysconf(_SC_NPROCESSORS_ONLN)); }

std::uint64_t physicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

}  // namespace

std::string BaselineStats::sentence() const { return sentence(activeCores(), physicalMemory()); }

std::string BaselineStats::sentence(std::int64_t cores, std::uint64_t physicalBytes) const {
  const double days = std::trunc(lastSeen.timeIntervalSince(firstSeen) / 86400);
  std::string period = "so far";
  // The whole number is written from the double itself: dates far apart (a damaged store) give more days than
  // any integer type holds. An infinite difference has no whole number of days.
  if (std::isfinite(days) && days > 0) period = "over the last " + fixedText(days, 0) + " day" + (days == 1 ? "" : "s");
  const double processorShare = MachineLoad::machineCPUPercent(ewmaCPUPercent, cores);
  const double memoryShare = MachineLoad::memoryPercent(ewmaRSSMB, physicalBytes);
  return "Normally uses " + MachineLoad::approxPercent(processorShare) + " of your total processing power and " +
         MachineLoad::approxPercent(memoryShare) + " of your memory " + period + ".";
}

std::optional<std::string> BaselineStats::groundingSentence(double currentCPUPercent, Anomaly::Kind kind) const {
  if (kind == Anomaly::Kind::sustainedCPU && currentCPUPercent <= ewmaCPUPercent) return std::nullopt;
  return sentence();
}

}  // namespace quelvaris
