/*
 * Turns cumulative per-socket TCP byte counters into per-process totals. KernelSource dumps the
 * sockets and resolves their inodes to owning pids; the Ledger credits each socket's growth to a
 * pid. The sampler starts lazily on first use; callers take a request number and wait up to a
 * timeout while one worker thread queries the source without the lock and ingests the result under
 * it.
 */
#include "Collector/NetworkStatsSampler.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <unordered_set>

#include "Platform/Linux/SocketOwnerMap.h"
#include "Platform/Linux/TcpSocketDiag.h"

namespace quelvaris {

namespace {

class KernelSource final : public NetworkStatsSampler::Source {
 public:
  explicit KernelSource(const std::filesystem::path& root) : owners_(root) {}

  // Start counts as success only when the socket opens and a first dump works.
  bool start() override { return diag_.open() && diag_.dump().has_value(); }

  std::optional<std::vector<NetworkStatsSampler::SourceCounts>> query() override {
    auto sockets = diag_.dump();
    if (!sockets) return std::nullopt;
    inodes_.clear();
    for (const TcpSocketCounters& socket : *sockets) inodes_.push_back(socket.inode);
    auto owners = owners_.resolve(inodes_);
    std::vector<NetworkStatsSampler::SourceCounts> counts;
    counts.reserve(sockets->size());
    for (const TcpSocketCounters& socket : *sockets) {
      NetworkStatsSampler::SourceCounts entry{socket.cookie, std::nullopt, socket.bytesReceived, socket.bytesSent};
      // An unresolved owner leaves processID empty; the ledger then falls back to the pid last
      // seen for that cookie.
      if (auto owner = owners.find(socket.inode); owner != owners.end()) entry.processID = owner->second;
      counts.push_back(entry);
    }
    return counts;
  }

 private:
  TcpSocketDiag diag_;
  SocketOwnerMap owners_;
  std::vector<std::uint64_t> inodes_;
};

}  // namespace

void NetworkStatsSampler::Ledger::ingest(const SourceCounts& counts) {
  auto last = perSourceLast_.find(counts.source);
  std::int64_t pid = 0;
  if (counts.processID) {
    pid = *counts.processID;
  } else if (last != perSourceLast_.end()) {
    pid = last->second.pid;
  }
  // A socket never tied to a pid stays at 0 and is ignored, as is any id outside 1 to INT32_MAX.
  if (pid < 1 || pid > INT32_MAX) return;
  Last previous = last != perSourceLast_.end() ? last->second : Last{};
  Totals& totals = totalsByPID_[static_cast<std::int32_t>(pid)];
  // Only growth past the stored high-water mark counts: last rx 100, then 150 adds 50, then 120
  // adds 0 and keeps 150, then 170 adds 20.
  if (counts.rxBytes > previous.rx) totals.bytesIn += counts.rxBytes - previous.rx;
  if (counts.txBytes > previous.tx) totals.bytesOut += counts.txBytes - previous.tx;
  perSourceLast_[counts.source] =
      Last{static_cast<std::int32_t>(pid), std::max(counts.rxBytes, previous.rx), std::max(counts.txBytes, previous.tx)};
}

void NetworkStatsSampler::Ledger::retainSources(const std::vector<std::uint64_t>& live) {
  std::unordered_set<std::uint64_t> keep(live.begin(), live.end());
  // Only per-socket marks are forgotten; a cookie seen again later starts from zero, while per-pid
  // totals are kept.
  std::erase_if(perSourceLast_, [&](const auto& entry) { return !keep.contains(entry.first); });
}

std::unique_ptr<NetworkStatsSampler::Source> NetworkStatsSampler::kernelSource(const std::filesystem::path& root) {
  return std::make_unique<KernelSource>(root);
}

NetworkStatsSampler& NetworkStatsSampler::shared() {
  // Never destroyed: samplers on other threads may still use it while the program exits.
  static NetworkStatsSampler* instance = new NetworkStatsSampler();
  return *instance;
}

NetworkStatsSampler::NetworkStatsSampler() : NetworkStatsSampler(kernelSource()) {}

NetworkStatsSampler::NetworkStatsSampler(std::unique_ptr<Source> source, ThreadStarter startThread)
    : source_(std::move(source)), startThread_(std::move(startThread)) {}

std::jthread NetworkStatsSampler::startJoinableThread(std::function<void(std::stop_token)> work) {
  return std::jthread(std::move(work));
}

NetworkStatsSampler::~NetworkStatsSampler() {
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
}

bool NetworkStatsSampler::startLocked() {
  if (!started_) {
    // Set before start() so a failed start is never retried.
    started_ = true;
    if (source_->start()) {
      try {
        worker_ = startThread_([this](std::stop_token stop) { run(stop); });
        available_ = true;
      } catch (const std::system_error&) {
        // Out of threads: no worker would ever answer a request, so the reader is unavailable like a missing facility.
      }
    }
  }
  return available_;
}

bool NetworkStatsSampler::isAvailable() {
  std::lock_guard lock(mutex_);
  return startLocked();
}

std::unordered_map<std::int32_t, NetworkStatsSampler::Totals> NetworkStatsSampler::snapshotTotals(double timeout) {
  std::unique_lock lock(mutex_);
  if (!startLocked()) return {};
  // E.g. requested_ 4 becomes 5 and the caller waits for completed_ to reach 5.
  std::uint64_t wanted = ++requested_;
  wake_.notify_one();
  // NaN and negative timeouts wait not at all; an absurdly long one is capped so the deadline stays representable.
  double seconds = timeout > 0 ? std::min(timeout, 86400.0) : 0.0;
  // On timeout the ledger's current totals, from earlier queries, are returned.
  done_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return completed_ >= wanted; });
  return ledger_.totals();
}

void NetworkStatsSampler::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  std::vector<std::uint64_t> live;
  for (;;) {
    // When stop is requested the wait returns the predicate's value; with no pending request that
    // is false and the worker exits.
    if (!wake_.wait(lock, stop, [&] { return requested_ > completed_; })) return;
    std::uint64_t target = requested_;
    // The lock is dropped during the query so callers can add requests or time out meanwhile.
    lock.unlock();
    auto counts = source_->query();
    lock.lock();
    if (counts) {
      live.clear();
      for (const SourceCounts& entry : *counts) {
        ledger_.ingest(entry);
        live.push_back(entry.source);
      }
      ledger_.retainSources(live);
    }
    // Set to target, not requested_: requests made during the query stay pending for another
    // round; a failed query still completes them, with old totals.
    completed_ = target;
    done_.notify_all();
  }
}

}  // namespace quelvaris
