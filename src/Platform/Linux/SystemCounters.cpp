/*
 * Reads machine-wide figures from text files under a root folder: memory pressure from the
 * pressure-stall file, swap from meminfo and the load averages. Failure maps to 0 or an empty
 * result rather than an error.
 */
#include "Platform/Linux/SystemCounters.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "Platform/Linux/ProcText.h"

namespace quelvaris::system_counters {

namespace {

// The percentage of the recent 10-second window with stalled tasks at or above which pressure is
// raised.
constexpr double kStallThresholdPercent = 10.0;

// The "avg10=" value of the line starting with `kind` ("some" or "full"); nullopt when absent or malformed.
std::optional<double> avg10(std::string_view pressure, std::string_view kind) {
  auto line = proc_text::lineValue(pressure, kind);
  if (!line) return std::nullopt;
  std::size_t at = line->find("avg10=");
  if (at == std::string_view::npos) return std::nullopt;
  // Skips the six characters of "avg10=". For "some avg10=12.50 avg60=3.00", from_chars stops at
  // the space and gives 12.5.
  std::string_view text = line->substr(at + 6);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // `end` equal to the start means no number was parsed.
  if (error != std::errc() || end == text.data() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string readText(const std::filesystem::path& path) {
  std::string text;
  proc_text::readFileAt(AT_FDCWD, path.c_str(), text);
  return text;
}

}  // namespace

std::int64_t memoryPressureLevel(const std::filesystem::path& root) {
  std::string text;
  // Only an unreadable file gives 0. A readable file whose lines lack avg10 gives 1, since both
  // checks below fall back to 0.
  if (!proc_text::readFileAt(AT_FDCWD, (root / "proc" / "pressure" / "memory").c_str(), text)) return 0;
  // "full" is tested first so it wins. For example, full 12 with some 30 gives 4, while full 3
  // with some 30 gives 2.
  if (avg10(text, "full ").value_or(0) >= kStallThresholdPercent) return 4;
  if (avg10(text, "some ").value_or(0) >= kStallThresholdPercent) return 2;
  return 1;
}

Swap swap(const std::filesystem::path& root) {
  std::string text = readText(root / "proc" / "meminfo");
  auto total = proc_text::unsignedField(text, "SwapTotal:");
  auto free = proc_text::unsignedField(text, "SwapFree:");
  if (!total || !free) return {};
  Swap swap;
  // meminfo reports kB, hence the factor 1024.
  swap.totalBytes = *total * 1024;
  // Guards against an unsigned underflow if SwapFree exceeds SwapTotal.
  swap.usedBytes = *total > *free ? (*total - *free) * 1024 : 0;
  return swap;
}

std::vector<double> loadAverages(const std::filesystem::path& root) {
  std::string text = readText(root / "proc" / "loadavg");
  std::vector<double> averages;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  // For "0.52 0.41 0.30 1/523 4242\n" this collects three values and stops before "1/523". A token
  // such as "0.5x" ends the list at that point.
  while (averages.size() < 3) {
    while (at < end && *at == ' ') ++at;
    double value = 0;
    auto [stop, error] = std::from_chars(at, end, value);
    if (error != std::errc() || !std::isfinite(value) || (stop < end && *stop != ' ' && *stop != '\n')) break;
    averages.push_back(value);
    at = stop;
  }
  return averages;
}

std::int64_t onlineCores() {
  long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure, which is reported as 0.
  return cores > 0 ? cores : 0;
}

}  // namespace quelvaris::system_counters
