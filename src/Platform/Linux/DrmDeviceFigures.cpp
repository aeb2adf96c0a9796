/*
 * Finds device-wide GPU figures in sysfs. It lists the drm class folder under the root, keeps the
 * entries named card followed only by a number, and sorts them by that number. The first card
 * whose busy percent can be read and parsed gives the result, with its GTT memory figure read when
 * present. A single buffer is reused for both files.
 */
#include "Platform/Linux/DrmDeviceFigures.h"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Linux/ProcText.h"

namespace quelvaris {

namespace {

// The N of a "cardN" entry; connectors such as "card0-DP-1" are not cards.
std::optional<unsigned> cardNumber(const std::string& name) {
  // "card" alone fails because from_chars gets an empty range; "card0-DP-1" stops at '-' and is
  // rejected.
  if (!name.starts_with("card")) return std::nullopt;
  unsigned number = 0;
  const char* begin = name.data() + 4;
  const char* end = name.data() + name.size();
  auto [stop, error] = std::from_chars(begin, end, number);
  if (error != std::errc() || stop != end) return std::nullopt;
  return number;
}

}  // namespace

std::optional<DrmDeviceFigures> DrmDeviceFigures::read(const std::filesystem::path& root) {
  std::error_code error;
  std::filesystem::directory_iterator entries(root / "sys" / "class" / "drm", error);
  // A missing or unreadable drm class folder gives nullopt.
  if (error) return std::nullopt;
  std::vector<std::pair<unsigned, std::filesystem::path>> cards;
  for (const auto& entry : entries) {
    if (auto number = cardNumber(entry.path().filename().string())) cards.emplace_back(*number, entry.path());
  }
  // Pairs sort by number first, so card2 comes before card10, unlike name order.
  std::sort(cards.begin(), cards.end());
  std::string buffer;
  for (const auto& [number, card] : cards) {
    std::filesystem::path device = card / "device";
    if (!proc_text::readFileAt(AT_FDCWD, (device / "gpu_busy_percent").c_str(), buffer)) continue;
    auto busy = proc_text::parseUnsigned(buffer);
    // A busy file that does not parse skips the card just as an unreadable one does.
    if (!busy) continue;
    DrmDeviceFigures figures;
    figures.busyPercent = static_cast<double>(*busy);
    if (proc_text::readFileAt(AT_FDCWD, (device / "mem_info_gtt_used").c_str(), buffer)) {
      // An unreadable memory file leaves the default 0, and an unparseable one also gives 0.
      figures.systemMemoryUsedBytes = proc_text::parseUnsigned(buffer).value_or(0);
    }
    return figures;
  }
  return std::nullopt;
}

}  // namespace quelvaris
