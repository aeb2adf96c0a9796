#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quelvaris {

// Network byte totals per process. A worker thread of its own queries the connections' counters (on Linux, every
// TCP socket through the kernel's socket diagnostics, with socket inodes mapped to processes through /proc) and
// adds each connection's growth to its process's totals. Totals only grow, for the reader's whole life; entries of
// exited processes stay, and a reused process id continues from them. UDP carries no byte counts on Linux and adds
// nothing.
class NetworkStatsSampler {
 public:
  // Cumulative bytes of one process.
  struct Totals {
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
    friend bool operator==(const Totals&, const Totals&) = default;
  };

  // What one query reports of one connection.
  struct SourceCounts {
    // The connection's handle, stable for its life (on Linux the socket cookie).
    std::uint64_t source = 0;
    // The owning process when the query could tell; nullopt otherwise.
    std::optional<std::int64_t> processID;
    // Cumulative bytes received and sent on the connection.
    std::uint64_t rxBytes = 0;
    std::uint64_t txBytes = 0;
  };

  // The bookkeeping behind the totals, kept apart from any thread or kernel so its rules can be checked on records.
  class Ledger {
   public:
    // Adds the growth of one connection's counters to its process. The process is the report's own, else the one
    // last seen for this connection; one below 1 or beyond 32 bits is ignored. A counter that did not grow adds
    // nothing and the remembered counts never go down; a connection seen first counts every byte so far. Sums
    // wrap at 2^64.
    void ingest(const SourceCounts& counts);
    // Forgets every connection not in `live` (they went away); their processes' totals stay.
    void retainSources(const std::vector<std::uint64_t>& live);
    const std::unordered_map<std::int32_t, Totals>& totals() const { return totalsByPID_; }

   private:
    struct Last {
      std::int32_t pid = 0;
      std::uint64_t rx = 0;
      std::uint64_t tx = 0;
    };
    std::unordered_map<std::uint64_t, Last> perSourceLast_;
    std::unordered_map<std::int32_t, Totals> totalsByPID_;
  };

  // Where the counters come from.
  class Source {
   public:
    virtual ~Source() = default;
    // Prepares the facility; false when it is missing. Called at most once.
    virtual bool start() = 0;
    // Every live connection; nullopt when this query failed (nothing is forgotten then).
    virtual std::optional<std::vector<SourceCounts>> query() = 0;
  };

  // Runs `work` on a new thread and returns that thread, which is asked to stop and joined when it is destroyed;
  // throws std::system_error when no thread can be started.
  using ThreadStarter = std::function<std::jthread(std::function<void(std::stop_token)> work)>;

  // The default ThreadStarter: a std::jthread.
  static std::jthread startJoinableThread(std::function<void(std::stop_token)> work);

  // The kernel's TCP sockets under `root` ("/" in production).
  static std::unique_ptr<Source> kernelSource(const std::filesystem::path& root = "/");

  // The process-wide reader over the kernel, created on first use and never torn down.
  static NetworkStatsSampler& shared();

  // A separate reader with its own worker and empty totals, over the kernel or over `source`. `startThread` starts
  // the worker.
  NetworkStatsSampler();
  explicit NetworkStatsSampler(std::unique_ptr<Source> source, ThreadStarter startThread = startJoinableThread);
  ~NetworkStatsSampler();
  NetworkStatsSampler(const NetworkStatsSampler&) = delete;
  NetworkStatsSampler& operator=(const NetworkStatsSampler&) = delete;

  // Starts the facility and its worker on first use (once: a failure is never retried), asks the worker for a fresh
  // query and waits for it at most `timeout` seconds, then returns a copy of the totals, fresh or not. Empty, at
  // once, when the facility is unavailable or its worker could not be started.
  std::unordered_map<std::int32_t, Totals> snapshotTotals(double timeout);

  // Starts the facility and its worker if that was never tried, and tells whether both run.
  bool isAvailable();

 private:
  bool startLocked();
  void run(std::stop_token stop);

  std::unique_ptr<Source> source_;
  ThreadStarter startThread_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable_any done_;
  bool started_ = false;
  bool available_ = false;
  std::uint64_t requested_ = 0;
  std::uint64_t completed_ = 0;
  Ledger ledger_;
  std::jthread worker_;
};

}  // namespace quelvaris
