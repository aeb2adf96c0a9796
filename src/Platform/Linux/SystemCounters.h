#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace quelvaris {

// Machine-wide counters from /proc under a root folder.
namespace system_counters {

// Memory pressure on a 1/2/4 scale from the pressure-stall file (/proc/pressure/memory): 4 when "full avg10" is
// at least 10, else 2 when "some avg10" is at least 10, else 1; 0 when the file is missing or unreadable. A value
// that is not a finite number ("inf", "nan") counts as missing.
std::int64_t memoryPressureLevel(const std::filesystem::path& root = "/");

struct Swap {
  std::uint64_t usedBytes = 0;
  std::uint64_t totalBytes = 0;
};
// Swap from /proc/meminfo: total = SwapTotal, used = SwapTotal - SwapFree; both 0 when unreadable.
Swap swap(const std::filesystem::path& root = "/");

// The load averages of /proc/loadavg, in order (1, 5, 15 minutes): as many finite numbers as the file holds
// before anything else ("inf", "nan", text), at most three; empty when it cannot be read.
std::vector<double> loadAverages(const std::filesystem::path& root = "/");

// Processors online now.
std::int64_t onlineCores();

}  // namespace system_counters
}  // namespace quelvaris
