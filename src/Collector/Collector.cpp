/*
 * Builds per-process samples from the proc tree, pairing each process's usage with an identity
 * cached by pid and rebuilt only when its start time, short name, owner or executable file
 * changes. A pass lists the ids, fetches accounted wakeups for the whole list at once, then reads
 * each process's snapshot and identity through one open folder, joining the GPU and network
 * readings by pid. The mutex guards procfs_ and the cache; identityLocked expects it held, while
 * the static helpers build their own ProcFS.
 */
#include "Collector/Collector.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "Foundation/Unicode.h"

namespace quelvaris {

Collector::Collector(Configuration configuration) : Collector(configuration, Sources{}) {}

Collector::Collector(Configuration configuration, Sources sources)
    : configuration_(configuration), sources_(std::move(sources)), procfs_(sources_.root) {}

std::optional<Collector::Usage> Collector::rusage(std::int32_t pid) {
  ProcFS procfs;
  return procfs.usage(pid);
}

std::vector<std::int32_t> Collector::allPIDs() {
  ProcFS procfs;
  // A failed listing becomes an empty vector, so callers cannot tell it from a list with no
  // processes.
  return procfs.listPIDs().value_or(std::vector<std::int32_t>{});
}

std::string Collector::stringFromCBuffer(std::string_view bytes) {
  if (const void* zero = std::memchr(bytes.data(), 0, bytes.size())) {
    bytes = bytes.substr(0, static_cast<std::size_t>(static_cast<const char*>(zero) - bytes.data()));
  }
  return unicode::repairUtf8(bytes);
}

namespace {

// The nearest of the four closest ancestor folders of `executablePath` whose extension names a bundle.
std::optional<std::filesystem::path> enclosingBundleFolder(const std::filesystem::path& executablePath) {
  std::filesystem::path candidate = executablePath;
  // Example: /A/Foo.app/Contents/MacOS/Foo steps to MacOS, Contents, then Foo.app, which is
  // returned at the third step.
  for (int step = 0; step < 4; ++step) {
    candidate = candidate.parent_path();
    std::filesystem::path extension = candidate.extension();
    if (extension == ".app" || extension == ".xpc" || extension == ".appex") return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::optional<AppBundle> Collector::enclosingBundle(const std::filesystem::path& executablePath) {
  auto folder = enclosingBundleFolder(executablePath);
  if (!folder) return std::nullopt;
  return AppBundle::open(*folder);
}

bool Collector::runsAsReader(ProcFS::Process& process, const std::string& path) {
  // The ids are read afresh: the owner known to the caller may be from before an exec (of a setuid program, say),
  // and the path is read again after them, so an exec in between is seen as a different program.
  const auto ids = process.userIds();
  // Unreadable ids, or a path that changed since the identity read began, mean no bundle.
  if (!ids || stringFromCBuffer(process.executablePath()) != path) return false;
  const uid_t reader = ::geteuid();
  // All four ids must equal the reader's effective uid; a setuid program whose effective id is
  // another user's fails here.
  return ids->real == reader && ids->effective == reader && ids->saved == reader && ids->fileSystem == reader;
}

ProcessIdentity Collector::identityLocked(ProcFS::Process& process, std::int32_t pid, std::uint64_t startAbsTime,
                                          const std::string& shortName, std::optional<std::uint32_t> uid) {
  // Only a kept identity is ever compared with the executable's file again, so only a keeping collector reads it.
  std::optional<ProcFS::FileId> executable;
  if (sources_.keepIdentities) executable = process.executableFile();
  // A reused pid carries a new start time, so a hit needs all four fields equal; an empty cache
  // (identities not kept) never hits.
  if (auto cached = identityCache_.find(pid); cached != identityCache_.end()) {
    const CachedIdentity& entry = cached->second;
    if (entry.identity.startAbsTime == startAbsTime && entry.shortName == shortName && entry.uid == uid &&
        entry.executable == executable) {
      return entry.identity;
    }
  }
  ProcessIdentity identity;
  identity.pid = pid;
  identity.startAbsTime = startAbsTime;
  std::string name = stringFromCBuffer(shortName);
  std::string path = stringFromCBuffer(process.executablePath());
  if (sources_.lookUpBundles) {
    auto folder = enclosingBundleFolder(path);
    // The ids and path are read again only when a bundle folder was found; otherwise bundleID and
    // appVersion stay unset.
    auto bundle = folder && runsAsReader(process, path) ? AppBundle::open(*folder) : std::nullopt;
    if (bundle) {
      identity.bundleID = bundle->identifier;
      identity.appVersion = bundle->shortVersion;
    }
  }
  identity.ownerIsRoot = uid == 0u;
  // An empty short name falls back to the path's last component, e.g. /usr/bin/foo gives foo.
  identity.executableName = name.empty() ? std::filesystem::path(path).filename().string() : name;
  identity.installSource = install_source::classify(path);
  // The raw short name, not the repaired one, is stored, since the next lookup compares it with
  // raw text.
  if (sources_.keepIdentities) identityCache_[pid] = CachedIdentity{identity, shortName, uid, executable};
  return identity;
}

ProcessIdentity Collector::identity(std::int32_t pid, std::uint64_t startAbsTime) {
  std::lock_guard lock(mutex_);
  ProcFS::Process process = procfs_.open(pid);
  const std::string shortName = process.shortName();
  const std::optional<std::uint32_t> uid = process.effectiveUid();
  return identityLocked(process, pid, startAbsTime, shortName, uid);
}

std::optional<ProcessIdentity> Collector::cachedIdentity(std::int32_t pid) const {
  std::lock_guard lock(mutex_);
  auto cached = identityCache_.find(pid);
  if (cached == identityCache_.end()) return std::nullopt;
  return cached->second.identity;
}

Collector::Tick Collector::sampleTick() {
  std::lock_guard lock(mutex_);
  // Read once per pass under the lock, so every sample of the tick shares one timestamp and one
  // clock reading.
  Date timestamp = sources_.clock->now();
  std::uint64_t clockReading = sources_.machineClock();
  std::optional<std::vector<std::int32_t>> pids = procfs_.listPIDs();
  GPUSampler::Reading gpu = sources_.gpu();
  auto network = sources_.network();

  Tick tick;
  tick.gpuDevice = gpu.device;
  // The device figures are still returned; emptying the cache is the only pruning possible without
  // a list.
  if (!pids) {
    identityCache_.clear();
    return tick;
  }
  tick.samples.reserve(pids->size());
  // A process the accounting has no answer for here (gone meanwhile, its id reused since) asks again in its own
  // read, as a lone read does.
  const std::vector<std::optional<std::uint64_t>> wakeups = procfs_.accountedWakeups(*pids);
  for (std::size_t i = 0; i < pids->size(); ++i) {
    const std::int32_t pid = (*pids)[i];
    ProcFS::Process process = procfs_.open(pid);
    auto read = process.snapshot(wakeups[i]);
    // A process that exited or became unreadable since the listing is left out.
    if (!read) continue;
    const Usage& usage = read->usage;
    ProcessSample sample;
    sample.identity = identityLocked(process, pid, usage.startAbsTime, read->shortName, read->effectiveUid);
    sample.timestamp = timestamp;
    sample.cpuTimeSeconds = usage.cpuTimeSeconds;
    sample.residentBytes = usage.residentBytes;
    // Example: a reading of 5e9 ticks against a start of 2e9 gives 3 seconds; a start later than
    // the reading gives 0 instead of a wrapped unsigned difference.
    sample.uptimeSeconds = clockReading >= usage.startAbsTime
                               ? static_cast<double>(clockReading - usage.startAbsTime) * MachineClock::secondsPerTick
                               : 0;
    sample.physFootprintBytes = usage.physFootprintBytes;
    sample.lifetimeMaxPhysFootprintBytes = usage.lifetimeMaxPhysFootprintBytes;
    sample.diskBytesRead = usage.diskBytesRead;
    sample.diskBytesWritten = usage.diskBytesWritten;
    sample.energyNanojoules = usage.energyNanojoules;
    sample.pCoreEnergyNanojoules = usage.pCoreEnergyNanojoules;
    sample.idleWakeups = usage.idleWakeups;
    sample.interruptWakeups = usage.interruptWakeups;
    sample.instructions = usage.instructions;
    sample.cycles = usage.cycles;
    if (auto time = gpu.gpuTimeByPID.find(pid); time != gpu.gpuTimeByPID.end()) sample.gpuTimeMachAbs = time->second;
    sample.neuralFootprintBytes = usage.neuralFootprintBytes;
    sample.lifetimeMaxNeuralFootprintBytes = usage.lifetimeMaxNeuralFootprintBytes;
    if (auto totals = network.find(pid); totals != network.end()) {
      sample.netBytesIn = totals->second.bytesIn;
      sample.netBytesOut = totals->second.bytesOut;
    }
    tick.samples.push_back(std::move(sample));
  }
  // An empty cache (always so when identities are not kept) needs no pruning and no sort.
  if (identityCache_.empty()) return tick;
  std::vector<std::int32_t> listed = std::move(*pids);
  std::sort(listed.begin(), listed.end());
  // Sorting once lets each cache entry be checked by binary search; entries for ids absent from
  // this list are dropped.
  std::erase_if(identityCache_,
                [&](const auto& entry) { return !std::binary_search(listed.begin(), listed.end(), entry.first); });
  return tick;
}

std::vector<ProcessSample> Collector::sampleAll() { return sampleTick().samples; }

}  // namespace quelvaris
