#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Collector/ProcessIdentity.h"
#include "Detection/Confidence.h"
#include "Foundation/Date.h"

namespace quelvaris {

// One abnormal condition of one process, as a detection rule found it. The first eight fields are fixed at
// creation; confidence, alsoObserved, systemContext and requiresCorroboration are filled in by later stages.
struct Anomaly {
  enum class Kind {
    sustainedCPU,
    cpuTimeRatio,
    rssLeak,
    rssCeiling,
    novelProcess,
    appHung,
    energyWakeups,
    diskThrash,
    memoryLeakFootprint,
    gpuSaturation,
    networkThroughput,
  };
  // Every kind, in declaration order.
  static constexpr std::array<Kind, 11> allKinds{
      Kind::sustainedCPU,  Kind::cpuTimeRatio,  Kind::rssLeak,           Kind::rssCeiling,
      Kind::novelProcess,  Kind::appHung,       Kind::energyWakeups,     Kind::diskThrash,
      Kind::memoryLeakFootprint, Kind::gpuSaturation, Kind::networkThroughput};

  // The kind's string value ("sustained_cpu", "energy.wakeups", ...), used in files, keys and wire formats.
  static std::string_view rawValue(Kind kind);
  // The kind whose string value equals `text` exactly, else nullopt.
  static std::optional<Kind> kindFromRawValue(std::string_view text);
  // The label shown to the user ("High CPU", "Memory climbing", ...).
  static std::string_view plainLabel(Kind kind);

  Kind kind = Kind::sustainedCPU;
  ProcessIdentity identity;
  // Length of the stretch of time the evidence covers; 0 for one instant.
  double windowSeconds = 0;
  // The driving metric over the window, oldest first, in the metric's unit.
  std::vector<double> magnitudeCurve;
  std::optional<double> baselineValue;
  Date detectedAt;
  // A BaselineMetric string value or "unresponsive_seconds".
  std::string drivingMetric;
  // Distance from the robust baseline in scaled MADs; may be infinite.
  std::optional<double> baselineDeviation;
  Confidence confidence;
  std::vector<std::string> alsoObserved;
  std::optional<std::string> systemContext;
  bool requiresCorroboration = false;

  friend bool operator==(const Anomaly&, const Anomaly&) = default;
};

}  // namespace quelvaris
