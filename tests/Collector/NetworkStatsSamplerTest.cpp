/*
 * Tests the network sampler in two layers. `Ledger` turns per-connection cumulative byte counts
 * into per-process totals. `NetworkStatsSampler` runs a worker that queries a `Source` and serves
 * totals through timed snapshots. `ScriptedSource` replays queued answers and can block queries on
 * demand, and one test injects a thread factory that fails. The test and the source share a
 * `State`, so counts and flags can be checked after the sampler owns the source.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "Collector/NetworkStatsSampler.h"

namespace quelvaris {
namespace {

using Counts = NetworkStatsSampler::SourceCounts;
using Totals = NetworkStatsSampler::Totals;

TEST(NetworkStatsSamplerTest, LedgerIngestRules) {
  struct Case {
    const char* what;
    std::vector<Counts> reports;
    std::unordered_map<std::int32_t, Totals> totals;
  };
  // Each report is source id, optional pid, and two cumulative counts. Growth over the last
  // remembered count is added: 100 then 150 adds 50. A drop (80) adds nothing and leaves 100 as
  // the baseline, so 120 adds 20. Sums wrap: UINT64_MAX + 2 = 1.
  const Case cases[] = {
      {"first report counts every byte so far", {{1, 10, 100, 50}}, {{10, {100, 50}}}},
      {"growth is added", {{1, 10, 100, 50}, {1, 10, 150, 70}}, {{10, {150, 70}}}},
      {"smaller counts add nothing and are not remembered",
       {{1, 10, 100, 50}, {1, 10, 80, 40}, {1, 10, 120, 60}},
       {{10, {120, 60}}}},
      {"report without a process uses the connection's", {{1, 10, 5, 5}, {1, std::nullopt, 9, 5}}, {{10, {9, 5}}}},
      {"unknown connection without a process is ignored", {{1, std::nullopt, 9, 9}}, {}},
      {"process ids out of range are ignored", {{1, 0, 9, 9}, {2, -4, 9, 9}, {3, 2147483648LL, 9, 9}}, {}},
      {"connections of one process are summed", {{1, 10, 10, 0}, {2, 10, 5, 1}}, {{10, {15, 1}}}},
      {"sums wrap at 2^64", {{1, 10, UINT64_MAX, 0}, {2, 10, 2, 0}}, {{10, {1, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetworkStatsSampler::Ledger ledger;
    for (const Counts& report : c.reports) ledger.ingest(report);
    EXPECT_EQ(ledger.totals(), c.totals);
  }
}

TEST(NetworkStatsSamplerTest, ForgottenConnectionsKeepTheirTotals) {
  NetworkStatsSampler::Ledger ledger;
  ledger.ingest({1, 10, 100, 0});
  ledger.ingest({2, 10, 30, 0});
  // Every source except 2 is forgotten, along with its pid and baseline.
  ledger.retainSources({2});
  // The forgotten connection's process is not remembered any more, so a report without one is ignored...
  ledger.ingest({1, std::nullopt, 500, 0});
  EXPECT_EQ(ledger.totals().at(10), (Totals{130, 0}));
  // ...and a report with one counts from zero again.
  ledger.ingest({1, 10, 500, 0});
  // The baseline was reset, so all 500 bytes are added: 130 + 500 = 630.
  EXPECT_EQ(ledger.totals().at(10), (Totals{630, 0}));
}

// A source driven by the test: each query returns the next scripted answer, optionally after the test releases it.
class ScriptedSource : public NetworkStatsSampler::Source {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable released;
    bool startResult = true;
    int starts = 0;
    bool holdQueries = false;
    std::vector<std::optional<std::vector<Counts>>> answers;
  };
  explicit ScriptedSource(std::shared_ptr<State> state) : state_(std::move(state)) {}
  bool start() override {
    std::lock_guard lock(state_->mutex);
    ++state_->starts;
    return state_->startResult;
  }
  std::optional<std::vector<Counts>> query() override {
    std::unique_lock lock(state_->mutex);
    // A query blocks here while `holdQueries` is set, which simulates a slow facility.
    state_->released.wait(lock, [&] { return !state_->holdQueries; });
    // Running out of answers gives a successful empty report, not a failed query.
    if (state_->answers.empty()) return std::vector<Counts>{};
    auto answer = state_->answers.front();
    state_->answers.erase(state_->answers.begin());
    return answer;
  }

 private:
  std::shared_ptr<State> state_;
};

TEST(NetworkStatsSamplerTest, UnavailableFacilityIsTriedOnceAndGivesEmptyTotals) {
  auto state = std::make_shared<ScriptedSource::State>();
  state->startResult = false;
  NetworkStatsSampler sampler(std::make_unique<ScriptedSource>(state));
  EXPECT_TRUE(sampler.snapshotTotals(1.0).empty());
  EXPECT_FALSE(sampler.isAvailable());
  EXPECT_TRUE(sampler.snapshotTotals(1.0).empty());
  EXPECT_EQ(state->starts, 1);
}

TEST(NetworkStatsSamplerTest, WorkerThatCannotStartLeavesTheReaderUnavailable) {
  auto state = std::make_shared<ScriptedSource::State>();
  int threadStarts = 0;
  // The second argument creates the worker thread. Throwing `EAGAIN` mimics hitting the system's
  // thread limit.
  NetworkStatsSampler sampler(std::make_unique<ScriptedSource>(state),
                              [&](std::function<void(std::stop_token)>) -> std::jthread {
                                ++threadStarts;
                                throw std::system_error(EAGAIN, std::generic_category(), "thread limit");
                              });
  // With no worker nothing would ever answer: the snapshot returns at once, however long it may wait, and the
  // start is not retried.
  EXPECT_TRUE(sampler.snapshotTotals(1e9).empty());
  EXPECT_FALSE(sampler.isAvailable());
  EXPECT_TRUE(sampler.snapshotTotals(1e9).empty());
  EXPECT_EQ(state->starts, 1);
  EXPECT_EQ(threadStarts, 1);
}

TEST(NetworkStatsSamplerTest, SnapshotsFollowQueriesAndVanishedConnections) {
  auto state = std::make_shared<ScriptedSource::State>();
  // Each snapshot is expected to reflect one more scripted answer. Answer 3 carries no pid, so
  // connection 1 uses its remembered pid 10 and grows by 50. It omits connection 2, which is then
  // forgotten, so answer 4's pid-less report for 2 is ignored and pid 20 keeps {7, 7}.
  state->answers = {
      std::vector<Counts>{{1, 10, 100, 10}, {2, 20, 7, 7}},
      std::nullopt,  // a failed query changes nothing
      std::vector<Counts>{{1, std::nullopt, 150, 10}},
      std::vector<Counts>{{2, std::nullopt, 99, 99}},  // connection 2 vanished: its process is forgotten
  };
  NetworkStatsSampler sampler(std::make_unique<ScriptedSource>(state));
  EXPECT_TRUE(sampler.isAvailable());
  using Map = std::unordered_map<std::int32_t, Totals>;
  EXPECT_EQ(sampler.snapshotTotals(30), (Map{{10, {100, 10}}, {20, {7, 7}}}));
  EXPECT_EQ(sampler.snapshotTotals(30), (Map{{10, {100, 10}}, {20, {7, 7}}}));
  EXPECT_EQ(sampler.snapshotTotals(30), (Map{{10, {150, 10}}, {20, {7, 7}}}));
  EXPECT_EQ(sampler.snapshotTotals(30), (Map{{10, {150, 10}}, {20, {7, 7}}}));
}

TEST(NetworkStatsSamplerTest, SlowQueryReturnsTheTotalsSoFarAfterTheTimeout) {
  auto state = std::make_shared<ScriptedSource::State>();
  state->answers = {std::vector<Counts>{{1, 10, 100, 10}}, std::vector<Counts>{{1, 10, 300, 10}}};
  NetworkStatsSampler sampler(std::make_unique<ScriptedSource>(state));
  EXPECT_EQ(sampler.snapshotTotals(30).at(10), (Totals{100, 10}));
  {
    std::lock_guard lock(state->mutex);
    // From here, the worker's next query blocks until the flag is cleared.
    state->holdQueries = true;
  }
  // Both a short timeout and a negative one return the last known totals instead of waiting.
  EXPECT_EQ(sampler.snapshotTotals(0.005).at(10), (Totals{100, 10}));
  EXPECT_EQ(sampler.snapshotTotals(-1).at(10), (Totals{100, 10}));
  {
    std::lock_guard lock(state->mutex);
    state->holdQueries = false;
  }
  // The flag is cleared under the lock before notifying, so the waiting predicate sees it. The
  // held query then delivers 300.
  state->released.notify_all();
  EXPECT_EQ(sampler.snapshotTotals(30).at(10), (Totals{300, 10}));
}

TEST(NetworkStatsSamplerTest, SharedReaderIsOneInstance) {
  // `shared()` returns the same sampler on every call.
  EXPECT_EQ(&NetworkStatsSampler::shared(), &NetworkStatsSampler::shared());
}

}  // namespace
}  // namespace quelvaris
