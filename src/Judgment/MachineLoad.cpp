/*
 * Turns a process's readings into shares of the whole machine and words a share as an approximate
 * percentage.
 */
#include "Judgment/MachineLoad.h"

#include <cmath>

#include "Foundation/NumberText.h"

namespace quelvaris::MachineLoad {

double machineCPUPercent(double perCorePercent, std::int64_t cores) {
  // Example: 250 per-core percent on 8 cores gives 31.25; with 0 cores, 250 is returned unclamped.
  if (cores <= 0) return perCorePercent;
  const double share = perCorePercent / static_cast<double>(cores);
  if (std::isnan(share) || share < 0) return 0;
  if (share >= 100) return 100;
  return share;
}

double memoryPercent(double megabytes, std::uint64_t physicalBytes) {
  // ldexp by -20 divides exactly by 2^20, giving the same megabyte unit as `megabytes`.
  const double physicalMegabytes = std::ldexp(static_cast<double>(physicalBytes), -20);
  return physicalMegabytes > 0 ? megabytes / physicalMegabytes * 100 : 0;
}

std::string approxPercent(double percent) {
  // NaN is tested explicitly because it compares false with every bound below.
  if (std::isnan(percent) || percent < 0) return "less than 1%";
  if (percent >= 100) return "about 100%";
  if (percent < 1) return "less than 1%";
  // 1 <= percent < 100, so the rounded value always fits.
  return "about " + std::to_string(*roundedToInt64(percent)) + "%";
}

}  // namespace quelvaris::MachineLoad
