#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Collector/ProcessIdentity.h"
#include "Detection/Anomaly.h"
#include "Detection/BaselineMetric.h"
#include "Detection/BaselineStats.h"
#include "Detection/MetricReservoir.h"
#include "Detection/RobustStats.h"
#include "Detection/SeasonalSummary.h"
#include "Detection/SelectedBaseline.h"
#include "Escalation/ExpertResult.h"
#include "Foundation/Calendar.h"
#include "Foundation/Clock.h"
#include "Foundation/FileIO.h"
#include "Judgment/CachedDiagnosis.h"

namespace quelvaris {

// What each process normally does, kept per process key in one JSON file: moving averages of processor and
// memory use, per metric a window of recent values and seasonal summaries, the process instances flagged in the
// last seven days, and per process key and anomaly kind the last diagnosis and expert result.
//
// Operations run one at a time. The file is loaded at most once (loadIfNeeded) and written only by save() and
// cacheExpertResult(). Nothing here throws: a file that cannot be read or decoded is ignored (and one that exists
// is kept beside it; while no copy of it can be made, every save fails), and a save that fails leaves the old file
// as it was.
class BaselineStore {
 public:
  // How long a flag counts.
  static constexpr double flaggedTTL = 604800;
  // How long a process key's robust baselines survive unseen.
  static constexpr double robustTTL = 2592000;
  // How many process keys keep robust baselines after a load.
  static constexpr std::size_t maximumRobustKeys = 2000;
  // The seasonal minimum used when feeding healthy lineages.
  static constexpr std::int64_t healthyLineageSeasonalMinimum = 5;

  struct FlaggedRecord {
    ProcessIdentity identity;
    // The string value of the anomaly kind.
    std::string kind;
    Date flaggedAt;
    friend bool operator==(const FlaggedRecord&, const FlaggedRecord&) = default;
  };

  // What one tick saw: the baselines chosen before its values were added, and the key's averaged sample count.
  struct TickJudgment {
    std::map<BaselineMetric, SelectedBaseline> baselines;
    std::int64_t observationCount = 0;
  };

  using Observations = std::map<BaselineMetric, double>;

  explicit BaselineStore(std::filesystem::path fileURL, const Clock& clock = SystemClock::shared());

  const std::filesystem::path& fileURL() const { return fileURL_; }

  // The key that names a process across restarts: its bundle id, else its executable name.
  static std::string key(const ProcessIdentity& identity);

  // Replaces memory by the file's content, once per store object, then drops flags older than flaggedTTL and
  // robust entries unseen for robustTTL, keeping at most the 2000 most recently seen (ties: lower key first).
  void loadIfNeeded(Date now);
  // Writes everything atomically to fileURL (mode 0600). Failures are dropped.
  void save();

  // Feeds the moving averages of `key`. A value that is not finite is dropped alone (a key not yet averaged needs
  // both), and an observation that would carry an average to infinity is dropped.
  void record(const std::string& key, double cpuPercent, double rssMB);
  std::optional<BaselineStats> baseline(const std::string& key) const;

  // Chooses each observed metric's baseline (the seasonal bucket's summary once it has `seasonalMinimum` values,
  // else the window's statistics) before this tick's values are added; with `feedBaselines` adds them. Non-finite
  // observations are dropped, and so is one that would carry a seasonal summary to infinity; a tick whose time is
  // not finite is refused (no baselines, nothing changes). Without feeding nothing changes.
  TickJudgment recordTick(const std::string& key, Date at, const Observations& observations, bool feedBaselines,
                          std::int64_t seasonalMinimum, const Calendar& calendar);

  // Feeds one tick per lineage (in key order, skipping `excluded`) made of each metric's median over the
  // lineage's observation maps (finite values >= 0 only).
  void recordHealthyLineages(const std::map<std::string, std::vector<Observations>>& lineages,
                             const std::set<std::string>& excluded, Date at, const Calendar& calendar);

  // The statistics of the key's window of recent values of `metric`; nullopt when there are none.
  std::optional<RobustStats> robustStats(const std::string& key, BaselineMetric metric) const;
  // The key's seasonal summary of `metric` in `bucket`, whatever its count; nullopt when there is none.
  std::optional<RobustStats> seasonalStats(const std::string& key, BaselineMetric metric,
                                           const std::string& bucket) const;

  // Flags: a process instance carries at most one live flag, for the kind it was first flagged for.
  bool isFlagged(const ProcessIdentity& identity) const;
  void markFlagged(const ProcessIdentity& identity, Anomaly::Kind kind);
  std::optional<Date> firstFlaggedAt(const ProcessIdentity& identity) const;
  void pruneExpiredFlags();
  // Flag records held, expired ones not yet pruned included.
  std::int64_t flaggedCount() const;

  std::optional<CachedDiagnosis> cachedDiagnosis(const std::string& processKey, Anomaly::Kind kind) const;
  void cacheDiagnosis(const CachedDiagnosis& diagnosis, const std::string& processKey, Anomaly::Kind kind);
  std::optional<ExpertResult> cachedExpertResult(const std::string& processKey, Anomaly::Kind kind) const;
  // Stores the result and saves the file.
  void cacheExpertResult(const ExpertResult& result, const std::string& processKey, Anomaly::Kind kind);

  // The schema version held in memory (2 for a store that loaded no file).
  std::int64_t schemaVersion() const;

 private:
  struct RobustBaselines {
    // Keyed by metric string value, and by seasonal key; both looked up by views, without building strings.
    std::map<std::string, MetricReservoir, std::less<>> reservoirs;
    std::map<std::string, SeasonalSummary, std::less<>> seasonal;
    Date lastSeen;
  };

  struct Snapshot {
    std::int64_t schemaVersion = 2;
    std::map<std::string, BaselineStats> baselines;
    std::vector<FlaggedRecord> flagged;
    std::map<std::string, CachedDiagnosis> diagnoses;
    std::map<std::string, ExpertResult> expertResults;
    std::map<std::string, RobustBaselines> robust;
  };

  class SnapshotReader;

  // Reads the store file's text. Throws JsonError.
  static Snapshot decode(const std::string& text);
  // Hands the store file's text to `write` in pieces of about a mebibyte. Throws JsonError.
  static void encode(const Snapshot& snapshot, const std::function<void(std::string_view)>& write);

  // rssMB nullopt: no usable memory figure, so only the processor average moves.
  void recordLocked(const std::string& key, double cpuPercent, std::optional<double> rssMB);
  TickJudgment recordTickLocked(const std::string& key, Date at, const Observations& observations, bool feedBaselines,
                                std::int64_t seasonalMinimum, const Calendar& calendar);
  void saveLocked();
  bool isExpired(const FlaggedRecord& record) const;
  bool isFlaggedLocked(const ProcessIdentity& identity) const;

  const std::filesystem::path fileURL_;
  const Clock& clock_;
  mutable std::mutex mutex_;
  Snapshot snapshot_;
  bool loaded_ = false;
  UnreadableStoreFile unreadableFile_;
};

}  // namespace quelvaris
