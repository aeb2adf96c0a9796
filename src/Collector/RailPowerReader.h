#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Date.h"
#include "Foundation/JsonFwd.h"
#include "Platform/Linux/PowercapZone.h"

namespace quelvaris {

// CPU, GPU and neural-engine power from energy counters. On Linux the counters are the RAPL zones of the powercap
// class: the package zones give "CPU Energy" (the core zones only where no package zone exists, since a package
// already contains its cores) and the uncore zone, the integrated GPU, gives "GPU Energy"; no zone gives neural-
// engine energy. A reader gives figures from its second sample on, each describing the time since the previous
// sample. Calls to one reader must not overlap.
class RailPowerReader {
 public:
  struct Watts {
    std::optional<double> cpu;
    std::optional<double> gpu;
    std::optional<double> ane;

    friend bool operator==(const Watts&, const Watts&) = default;

    // Absent fields are left out. Throws JsonError for a non-finite value.
    OrderedJson toJson() const;
    // Every key optional; missing or null = absent. Throws JsonError.
    static Watts fromJson(const Json& json);
  };

  // One channel of the difference between two counter samples.
  struct ChannelDelta {
    std::string name;
    std::int64_t value = 0;
    // "nJ", "uJ", "µJ", "mJ" or "J"; anything else, or none, and the channel counts for nothing.
    std::optional<std::string> unitLabel;
  };

  // A reader over the counters under `root` ("/" in production).
  explicit RailPowerReader(const std::filesystem::path& root = "/");

  // Reads the counters at `now`. nullopt when the counters are missing (looked for once per reader), when no
  // previous sample exists, when `now` is not after the previous call's time, or when no counter can be read now;
  // otherwise the average power since the previous call, each field absent when no counter of its group moved.
  std::optional<Watts> sample(Date now);

  // Average power of `deltas` over `elapsedSeconds` (> 0): energy per channel name (repeated names summed,
  // channels with a value <= 0 or an unknown unit skipped), then cpu from "CPU Energy", gpu from "GPU Energy" and
  // "GPU0", ane from "ANE0" and "ANE Energy"; a group none of whose names received energy is absent.
  static Watts watts(const std::vector<ChannelDelta>& deltas, double elapsedSeconds);

 private:
  struct Channel {
    PowercapZone zone;
    // "CPU Energy" or "GPU Energy".
    std::string name;
  };
  using CounterSample = std::vector<std::optional<std::uint64_t>>;

  // The channels to read; established on the first call, and an empty result is final.
  const std::vector<Channel>* session();
  std::optional<CounterSample> readCounters(const std::vector<Channel>& channels) const;

  std::filesystem::path root_;
  std::optional<std::vector<Channel>> session_;
  bool sessionAttempted_ = false;
  std::optional<CounterSample> lastSample_;
  std::optional<Date> lastSampleAt_;
};

}  // namespace quelvaris
