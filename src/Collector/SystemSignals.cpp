/*
 * Gathers system-wide signals from the Linux counters and thermal zones, adds the optional
 * temperature, rail-power and GPU figures on a copy, and converts the result to and from JSON.
 * read() fills the base fields. withProSignals() returns a new value and leaves the receiver
 * unchanged. The platform thermal level is clamped, while a JSON thermalState outside 0 to 3 is
 * rejected.
 */
#include "Collector/SystemSignals.h"

#include "Foundation/Json.h"
#include "Platform/Linux/SystemCounters.h"
#include "Platform/Linux/ThermalZones.h"

namespace quelvaris {

// Clamps instead of failing: a platform level of 5 becomes critical, -1 becomes nominal, and
// levels 1 and 2 are cast straight to the enum.
SystemSignals::ThermalState SystemSignals::thermalStateFromPlatform(std::int64_t level) {
  if (level >= 3) return ThermalState::critical;
  if (level <= 0) return ThermalState::nominal;
  return static_cast<ThermalState>(level);
}

std::optional<SystemSignals::ThermalState> SystemSignals::thermalStateFromRawValue(std::int64_t value) {
  if (value < 0 || value > 3) return std::nullopt;
  return static_cast<ThermalState>(value);
}

SystemSignals SystemSignals::read(const std::filesystem::path& root) {
  SystemSignals signals;
  auto swap = system_counters::swap(root);
  signals.swapUsedBytes = swap.usedBytes;
  signals.swapTotalBytes = swap.totalBytes;
  auto loads = system_counters::loadAverages(root);
  // With fewer than three load averages, the missing ones keep their defaults instead of causing a
  // failure.
  if (loads.size() >= 1) signals.loadAverage1 = loads[0];
  if (loads.size() >= 2) signals.loadAverage5 = loads[1];
  if (loads.size() >= 3) signals.loadAverage15 = loads[2];
  signals.memoryPressureLevel = system_counters::memoryPressureLevel(root);
  signals.thermalState = thermalStateFromPlatform(thermal_zones::level(root));
  signals.coreCount = system_counters::onlineCores();
  return signals;
}

SystemSignals SystemSignals::withProSignals(std::optional<double> socTemperatureCelsius,
                                            std::optional<RailPowerReader::Watts> railPowerWatts,
                                            const std::optional<GPUSampler::DeviceSnapshot>& gpuDevice) const {
  SystemSignals copy = *this;
  copy.socTemperatureCelsius = socTemperatureCelsius;
  copy.railPowerWatts = std::move(railPowerWatts);
  // Cleared first, so a missing device snapshot removes GPU figures copied from this value instead
  // of keeping stale ones.
  copy.gpuDeviceUtilizationPercent.reset();
  copy.gpuInUseSystemMemoryBytes.reset();
  if (gpuDevice) {
    copy.gpuDeviceUtilizationPercent = gpuDevice->deviceUtilizationPercent;
    copy.gpuInUseSystemMemoryBytes = gpuDevice->inUseSystemMemoryBytes;
  }
  return copy;
}

OrderedJson SystemSignals::toJson() const {
  OrderedJson json;
  json["memoryPressureLevel"] = memoryPressureLevel;
  json["swapUsedBytes"] = swapUsedBytes;
  json["swapTotalBytes"] = swapTotalBytes;
  json["thermalState"] = rawValue(thermalState);
  json["coreCount"] = coreCount;
  // json::finite makes a non-finite load average throw instead of being written.
  json["loadAverage1"] = json::finite(loadAverage1, "loadAverage1");
  json["loadAverage5"] = json::finite(loadAverage5, "loadAverage5");
  json["loadAverage15"] = json::finite(loadAverage15, "loadAverage15");
  if (socTemperatureCelsius) json["socTemperatureCelsius"] = json::finite(*socTemperatureCelsius, "socTemperatureCelsius");
  if (railPowerWatts) json["railPowerWatts"] = railPowerWatts->toJson();
  if (gpuDeviceUtilizationPercent) {
    json["gpuDeviceUtilizationPercent"] = json::finite(*gpuDeviceUtilizationPercent, "gpuDeviceUtilizationPercent");
  }
  // Optional fields are written only when present, so fromJson reads them back as absent.
  if (gpuInUseSystemMemoryBytes) json["gpuInUseSystemMemoryBytes"] = *gpuInUseSystemMemoryBytes;
  return json;
}

SystemSignals SystemSignals::fromJson(const Json& json) {
  SystemSignals signals;
  signals.memoryPressureLevel = json::required<std::int64_t>(json, "memoryPressureLevel");
  signals.swapUsedBytes = json::required<std::uint64_t>(json, "swapUsedBytes");
  signals.swapTotalBytes = json::required<std::uint64_t>(json, "swapTotalBytes");
  auto thermal = thermalStateFromRawValue(json::required<std::int64_t>(json, "thermalState"));
  if (!thermal) throw JsonError("thermalState must be 0 to 3");
  signals.thermalState = *thermal;
  signals.coreCount = json::required<std::int64_t>(json, "coreCount");
  signals.loadAverage1 = json::required<double>(json, "loadAverage1");
  signals.loadAverage5 = json::required<double>(json, "loadAverage5");
  signals.loadAverage15 = json::required<double>(json, "loadAverage15");
  signals.socTemperatureCelsius = json::optional<double>(json, "socTemperatureCelsius");
  // railPowerWatts is parsed only when the key is there; Watts::fromJson then treats each of its
  // own keys as optional.
  if (const Json* watts = json::member(json, "railPowerWatts")) signals.railPowerWatts = RailPowerReader::Watts::fromJson(*watts);
  signals.gpuDeviceUtilizationPercent = json::optional<double>(json, "gpuDeviceUtilizationPercent");
  signals.gpuInUseSystemMemoryBytes = json::optional<std::uint64_t>(json, "gpuInUseSystemMemoryBytes");
  return signals;
}

}  // namespace quelvaris
