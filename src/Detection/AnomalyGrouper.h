#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Detection/Anomaly.h"

// Folds several anomalies of one process into one, and absorbs the anomalies of causally linked processes into the
// stronger anomaly they belong to, leaving a readable note behind each time. Pure functions.
namespace quelvaris::AnomalyGrouper {

// Tells whether the second process's trouble belongs to the first's (e.g. a helper of a busy application).
using LinkPredicate = std::function<bool(const ProcessIdentity& kept, const ProcessIdentity& candidate)>;

struct Grouping {
  std::vector<Anomaly> kept;
  std::vector<Anomaly> absorbed;
};

// The anomaly with the highest score (the earliest on a tie) with a note for each anomaly of another kind appended
// to its alsoObserved; nullopt for an empty list. The caller passes the anomalies of one process.
std::optional<Anomaly> collapseSameProcess(const std::vector<Anomaly>& anomalies);

// Walks the anomalies strongest first (stable on ties); each is absorbed into the first kept anomaly whose process
// `linked(kept, candidate)` names, leaving "<name>: <note>" in that anomaly's alsoObserved, or else kept.
Grouping groupCausallyLinked(const std::vector<Anomaly>& anomalies, const LinkPredicate& linked);

// A one-line description of an anomaly folded into another, e.g. "disk.thrash (disk_bytes_per_sec 12 MADs above
// baseline)", "energy.wakeups (wakeups_per_sec far above a flat baseline)" or just "rss_leak".
std::string note(const Anomaly& anomaly);

}  // namespace quelvaris::AnomalyGrouper
