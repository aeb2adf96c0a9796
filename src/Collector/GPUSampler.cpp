/*
 * Converts device snapshots to and from JSON and builds a Reading from the device files and the
 * DRM clients, folding client times into per-process totals. The parameterless read() shares one
 * process-wide reader behind a lock, since that reader keeps state between calls.
 */
#include "Collector/GPUSampler.h"

#include <charconv>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "Foundation/Json.h"

namespace quelvaris {

OrderedJson GPUSampler::DeviceSnapshot::toJson() const {
  OrderedJson json;
  json["deviceUtilizationPercent"] = json::finite(deviceUtilizationPercent, "deviceUtilizationPercent");
  json["rendererUtilizationPercent"] = json::finite(rendererUtilizationPercent, "rendererUtilizationPercent");
  json["tilerUtilizationPercent"] = json::finite(tilerUtilizationPercent, "tilerUtilizationPercent");
  json["inUseSystemMemoryBytes"] = inUseSystemMemoryBytes;
  return json;
}

GPUSampler::DeviceSnapshot GPUSampler::DeviceSnapshot::fromJson(const Json& json) {
  DeviceSnapshot snapshot;
  snapshot.deviceUtilizationPercent = json::required<double>(json, "deviceUtilizationPercent");
  snapshot.rendererUtilizationPercent = json::required<double>(json, "rendererUtilizationPercent");
  snapshot.tilerUtilizationPercent = json::required<double>(json, "tilerUtilizationPercent");
  snapshot.inUseSystemMemoryBytes = json::required<std::uint64_t>(json, "inUseSystemMemoryBytes");
  return snapshot;
}

GPUSampler::Reading GPUSampler::read() {
  // Function-local statics are built once; the mutex serialises every use of the shared reader.
  static std::mutex mutex;
  static DrmClientReader reader;
  std::lock_guard lock(mutex);
  return read(reader, "/");
}

GPUSampler::Reading GPUSampler::read(DrmClientReader& clients, const std::filesystem::path& root) {
  Reading reading;
  // Missing device figures leave device unset; the client times are still read.
  if (auto figures = DrmDeviceFigures::read(root)) reading.device = snapshot(*figures);
  reading.gpuTimeByPID = aggregate(clients.read());
  return reading;
}

std::unordered_map<std::int32_t, std::uint64_t> GPUSampler::aggregate(const std::vector<DrmClient>& clients) {
  std::unordered_map<std::int32_t, std::uint64_t> times;
  std::unordered_set<std::int32_t> dropped;
  std::set<std::pair<std::string, std::uint64_t>> counted;
  for (const DrmClient& client : clients) {
    // Clients are keyed by device and client id: if pid 10 and pid 11 both hold client 5 of one
    // device, only the first one listed is credited.
    if (!counted.emplace(client.device, client.clientId).second) continue;
    if (!client.engineNanoseconds) {
      dropped.insert(client.pid);
      continue;
    }
    std::uint64_t& total = times[client.pid];
    // On overflow the builtin stores the wrapped sum and returns true; the pid is marked and its
    // partial total removed below.
    if (__builtin_add_overflow(total, *client.engineNanoseconds, &total)) dropped.insert(client.pid);
  }
  // Erasing after the loop keeps a dropped pid's later clients from putting it back.
  for (std::int32_t pid : dropped) times.erase(pid);
  return times;
}

GPUSampler::DeviceSnapshot GPUSampler::snapshot(const DrmDeviceFigures& figures) {
  return DeviceSnapshot{figures.busyPercent, 0, 0, figures.systemMemoryUsedBytes};
}

std::optional<std::int32_t> GPUSampler::parseCreatorPID(std::string_view text) {
  constexpr std::string_view prefix = "pid ";
  if (!text.starts_with(prefix)) return std::nullopt;
  std::string_view rest = text.substr(prefix.size());
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  // E.g. "pid 123, x" passes this check, while "pid 123" and "pid , x" fail it.
  if (digits == 0 || !rest.substr(digits).starts_with(", ")) return std::nullopt;
  std::int32_t pid = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + digits, pid);
  // A digit run too large for 32 bits fails in from_chars; "pid 0, x" fails the check for ids
  // above 0.
  if (error != std::errc() || end != rest.data() + digits || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace quelvaris
