#pragma once

#include <cstdint>
#include <string>

namespace quelvaris {

// A process's use of the processor or of memory as a share of the whole machine, and that share in words.
namespace MachineLoad {

// Share of the whole machine's processing power, in percent, of a process using `perCorePercent` (100 = one core
// busy) on `cores` cores: the per-core figure divided by the core count, with a negative or NaN result read as 0
// and a result of 100 or more as 100. With no cores (0 or negative) the per-core figure is returned unchanged.
double machineCPUPercent(double perCorePercent, std::int64_t cores);

// Share of physical memory, in percent, of `megabytes` (of 2^20 bytes); 0 when `physicalBytes` is 0.
double memoryPercent(double megabytes, std::uint64_t physicalBytes);

// A percentage as approximate text: "less than 1%" below 1 (negative and NaN included), "about 100%" from 100,
// otherwise "about " + the whole percent (halves away from zero, so 99.5 also gives "about 100%") + "%".
std::string approxPercent(double percent);

}  // namespace MachineLoad
}  // namespace quelvaris
