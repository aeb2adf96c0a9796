#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Detection/BaselineMetric.h"
#include "Detection/RobustStats.h"
#include "Foundation/Unicode.h"
#include "KnowledgeMap/KnowledgeEntry.h"

namespace quelvaris {

// The evidence behind one anomaly that the model tools read: recent values and usual levels per metric, the other
// observations of this tick, the state of causally linked processes and curated entries. The host assembles it
// for the flagged process; it is an immutable value.
struct JudgmentContext {
  struct MetricHistory {
    BaselineMetric metric = BaselineMetric::cpuPercent;
    // Oldest first, in the unit the host chose for the metric.
    std::vector<double> values;
    // Length of the stretch of time the values cover.
    double windowSeconds = 0;

    friend bool operator==(const MetricHistory&, const MetricHistory&) = default;
  };

  struct MetricBaseline {
    BaselineMetric metric = BaselineMetric::cpuPercent;
    RobustStats stats;
    // The statistics are the seasonal bucket's rather than the overall ones.
    bool isSeasonal = false;
    // How far the flagged level sits from the median, in MADs.
    std::optional<double> deviation;

    friend bool operator==(const MetricBaseline&, const MetricBaseline&) = default;
  };

  // Keyed by process name; canonically equivalent names are one name.
  using StateMap = std::map<std::string, std::string, unicode::CanonicalLess>;
  using EntryMap = std::map<std::string, KnowledgeEntry, unicode::CanonicalLess>;

  // The flagged process's executable name.
  std::string processName;
  std::vector<MetricHistory> histories;
  std::vector<MetricBaseline> baselines;
  // The other abnormal dimensions seen for the process in this tick.
  std::vector<std::string> alsoObserved;
  // The current state of each causally linked process.
  StateMap correlatedStates;
  EntryMap corpusEntries;

  // The first history of `metric`, or none.
  const MetricHistory* history(BaselineMetric metric) const;
  // The first baseline of `metric`, or none.
  const MetricBaseline* baseline(BaselineMetric metric) const;
  // The entry stored under exactly `name`, or none.
  const KnowledgeEntry* corpusEntry(std::string_view name) const;

  friend bool operator==(const JudgmentContext&, const JudgmentContext&) = default;
};

}  // namespace quelvaris
