#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Date.h"
#include "Journal/AnomalyResolution.h"
#include "Journal/HistoryRange.h"
#include "Journal/ProcessHistory.h"

namespace quelvaris {

// What the journal holds for one history range, counted several ways. Every list has a fixed order, so the same
// entries always give the same digest. Texts compare by canonical equivalence.
struct AnomalyDigest {
  // Episodes of one anomaly kind string (known or not).
  struct KindCount {
    std::string kind;
    std::int64_t count = 0;
    const std::string& id() const { return kind; }
    friend bool operator==(const KindCount& a, const KindCount& b);
  };
  // Episodes under one plain-language label; several kinds can share a label.
  struct TypeCount {
    std::string label;
    std::int64_t count = 0;
    // The smallest kind string among the label's episodes.
    std::string representativeKind;
    const std::string& id() const { return label; }
    friend bool operator==(const TypeCount& a, const TypeCount& b);
  };
  struct ResolutionCount {
    AnomalyResolution resolution = AnomalyResolution::dismissed;
    std::int64_t count = 0;
    std::string_view id() const { return anomaly_resolution::rawValue(resolution); }
    friend bool operator==(const ResolutionCount&, const ResolutionCount&) = default;
  };
  // Episodes resolved on one calendar day.
  struct DayCount {
    // The first moment of the day.
    Date day;
    std::int64_t count = 0;
    // The day as seconds since 1970-01-01 00:00:00 UTC.
    double id() const { return day.unixSeconds(); }
    friend bool operator==(const DayCount&, const DayCount&) = default;
  };

  HistoryRange range = HistoryRange::day;
  std::int64_t total = 0;
  std::int64_t distinctProcesses = 0;
  // Share (0 to 1) of the episodes that recovered or whose process ended; 0 when there are none.
  double selfResolvedRate = 0;
  // By count descending, then kind ascending.
  std::vector<KindCount> byKind;
  // By count descending, then label ascending.
  std::vector<TypeCount> byType;
  // In the resolutions' declaration order; resolutions without episodes are left out.
  std::vector<ResolutionCount> byResolution;
  // By day ascending; days without episodes are left out.
  std::vector<DayCount> perDay;
  // By count descending, then latest resolution descending, then id ascending.
  std::vector<ProcessHistory> processes;

  // The first row of byType, if any.
  std::optional<TypeCount> mostCommonType() const;

  friend bool operator==(const AnomalyDigest&, const AnomalyDigest&) = default;
};

}  // namespace quelvaris
