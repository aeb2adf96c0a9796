#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "Collector/GPUSampler.h"
#include "Collector/RailPowerReader.h"
#include "Foundation/JsonFwd.h"

namespace quelvaris {

// The state of the whole machine at one pass: memory pressure, swap, thermal state, processors and load, and,
// where the hardware offers them, the die temperature, rail power and GPU device figures.
struct SystemSignals {
  enum class ThermalState : std::int64_t { nominal = 0, fair = 1, serious = 2, critical = 3 };

  // Memory pressure: 1 normal, 2 warning, 4 critical; 0 when unreadable.
  std::int64_t memoryPressureLevel = 0;
  std::uint64_t swapUsedBytes = 0;
  std::uint64_t swapTotalBytes = 0;
  ThermalState thermalState = ThermalState::nominal;
  std::int64_t coreCount = 0;
  double loadAverage1 = 0;
  double loadAverage5 = 0;
  double loadAverage15 = 0;
  std::optional<double> socTemperatureCelsius;
  std::optional<RailPowerReader::Watts> railPowerWatts;
  std::optional<double> gpuDeviceUtilizationPercent;
  std::optional<std::uint64_t> gpuInUseSystemMemoryBytes;

  friend bool operator==(const SystemSignals&, const SystemSignals&) = default;

  // The platform's thermal level as a state: 0 to 2 keep their meaning, 3 and above are critical (below 0 counts
  // as nominal).
  static ThermalState thermalStateFromPlatform(std::int64_t level);
  // The state with this integer value; nullopt outside 0 to 3.
  static std::optional<ThermalState> thermalStateFromRawValue(std::int64_t value);
  static std::int64_t rawValue(ThermalState state) { return static_cast<std::int64_t>(state); }

  // The base signals of the machine under `root` ("/" in production); the four optional fields absent. Every
  // unreadable source gives its default (pressure 0, swap 0, load averages 0, thermal state nominal).
  static SystemSignals read(const std::filesystem::path& root = "/");

  // A copy with the temperature and rail power replaced by the given ones (absent ones included) and the GPU
  // fields taken from `gpuDevice` (both absent without it).
  SystemSignals withProSignals(std::optional<double> socTemperatureCelsius,
                               std::optional<RailPowerReader::Watts> railPowerWatts,
                               const std::optional<GPUSampler::DeviceSnapshot>& gpuDevice) const;

  // JSON form: the eight base keys always, the optional ones only when present; "thermalState" as its integer.
  // Throws JsonError for a non-finite number.
  OrderedJson toJson() const;
  // The eight base keys required, the optional ones missing or null = absent; a thermal state outside 0 to 3
  // fails. Throws JsonError.
  static SystemSignals fromJson(const Json& json);
};

}  // namespace quelvaris
