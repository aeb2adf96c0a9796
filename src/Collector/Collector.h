#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Collector/AppBundle.h"
#include "Collector/GPUSampler.h"
#include "Collector/MachineClock.h"
#include "Collector/NetworkStatsSampler.h"
#include "Collector/ProcessIdentity.h"
#include "Collector/ProcessSample.h"
#include "Foundation/Clock.h"
#include "Platform/Linux/ProcFS.h"
#include "Platform/Linux/ProcessUsage.h"

namespace quelvaris {

// Takes one sample of every readable process per call. Identities (name, path, bundle, owner) are read once per
// process life and cached; a pass then costs one usage read per process. Its public operations run one at a time.
class Collector {
 public:
  struct Configuration {
    // Carried for the caller; the collector reads nothing from it.
    double samplingInterval = 0;
    friend bool operator==(const Configuration&, const Configuration&) = default;
  };

  // One process's usage counters (see ProcessUsage for what Linux fills).
  using Usage = ProcessUsage;

  // The result of one pass: the samples in process-list order and the GPU device figures.
  struct Tick {
    std::vector<ProcessSample> samples;
    std::optional<GPUSampler::DeviceSnapshot> gpuDevice;
  };

  // Where a pass reads from. The defaults read this machine; tests point them at fixtures and fakes.
  struct Sources {
    // The root folder whose proc folder lists and describes the processes.
    std::filesystem::path root = "/";
    // Wall-clock time of each pass (the samples' timestamp); must outlive the collector.
    const Clock* clock = &SystemClock::shared();
    // The machine-clock reading each pass measures uptimes against.
    std::function<std::uint64_t()> machineClock = &MachineClock::now;
    std::function<GPUSampler::Reading()> gpu = [] { return GPUSampler::read(); };
    // Network totals per process; the default waits at most one second for the shared reader.
    std::function<std::unordered_map<std::int32_t, NetworkStatsSampler::Totals>()> network = [] {
      return NetworkStatsSampler::shared().snapshotTotals(1.0);
    };
    // Whether identities look up the enclosing bundle's id and version; a pass that never reports them (the
    // privileged helper's) opens no bundle at all. When set, a bundle is read only for a process that runs wholly
    // as the reader's own user (real, effective, saved and file-system ids): its files were placed by whoever
    // owns the process, and this reader may be able to open files that owner cannot.
    bool lookUpBundles = true;
    // Whether identities are cached for later passes. A collector that serves one pass only (the privileged
    // helper's) keeps none: it reads every identity afresh and skips what only a later pass's cache check would
    // compare (the executable's device and inode).
    bool keepIdentities = true;
  };

  // A collector over this machine, with an empty identity cache.
  explicit Collector(Configuration configuration);
  Collector(Configuration configuration, Sources sources);

  Configuration configuration() const { return configuration_; }

  // One sampling pass: every process of the list whose usage can be read, with its cached identity, uptime at the
  // pass's clock reading, GPU time and network totals (0 when the readers know nothing of it). Afterwards the
  // identity cache holds only ids of this pass's list; when the list cannot be read the pass gives no samples and
  // empties the cache.
  Tick sampleTick();

  // The samples of one sampleTick(), without the device figures.
  std::vector<ProcessSample> sampleAll();

  // The identity of `pid` for a process that started at `startAbsTime`: the cached one when its start time, short
  // name, owner and executable file (device and inode) still match (exec and setuid keep the pid and the start
  // time), else read afresh and cached (when the collector keeps identities).
  ProcessIdentity identity(std::int32_t pid, std::uint64_t startAbsTime);

  // The cached identity of `pid`, if any (never any when the collector keeps no identities).
  std::optional<ProcessIdentity> cachedIdentity(std::int32_t pid) const;

  // One process's usage on this machine; nullopt when its stat file cannot be read (it exited, or is hidden).
  // Safe from any thread.
  static std::optional<Usage> rusage(std::int32_t pid);

  // Seconds per machine-clock tick (1e-9).
  static double machTimebaseSecondsPerTick() { return MachineClock::secondsPerTick; }

  // Every process id on this machine greater than 0; empty when the list cannot be read.
  static std::vector<std::int32_t> allPIDs();

  // The bytes up to the first zero byte (all of them when there is none), with every invalid UTF-8 sequence
  // replaced by U+FFFD.
  static std::string stringFromCBuffer(std::string_view bytes);

  // The nearest of the four closest ancestor folders of `executablePath` whose extension is exactly "app", "xpc"
  // or "appex", opened as a bundle; the search stops at the first such folder even when it cannot be opened.
  static std::optional<AppBundle> enclosingBundle(const std::filesystem::path& executablePath);

 private:
  struct CachedIdentity {
    ProcessIdentity identity;
    // The raw short name, effective uid and executable file the identity was built from, checked before every
    // reuse.
    std::string shortName;
    std::optional<std::uint32_t> uid;
    std::optional<ProcFS::FileId> executable;
  };

  // Whether the open process `process` still runs `path`, wholly as the user this reader runs as.
  static bool runsAsReader(ProcFS::Process& process, const std::string& path);

  // The identity of the open process `process` (of id `pid`) whose stat and status files gave `startAbsTime`,
  // `shortName` and `uid`: the cached one when it still matches, else read through the same open folder.
  ProcessIdentity identityLocked(ProcFS::Process& process, std::int32_t pid, std::uint64_t startAbsTime,
                                 const std::string& shortName, std::optional<std::uint32_t> uid);

  mutable std::mutex mutex_;
  Configuration configuration_;
  Sources sources_;
  ProcFS procfs_;
  std::unordered_map<std::int32_t, CachedIdentity> identityCache_;
};

}  // namespace quelvaris
