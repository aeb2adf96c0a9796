// CPU cost of one full sampling pass (process list, usage, identity, GPU clients, network totals) over this
// machine's processes plus 0, 100 and 1000 idle children, and with 0 and 2000 idle children while one child keeps
// opening loopback connections. The counter "cpu_us_per_process" is the CPU time of the
// whole benchmark process (every thread, so the network reader's worker is included) per pass and per sampled
// process; bench/ps_compare.sh measures whole commands (the bare floor, this pass, the helper, `top` and `ps`)
// side by side on one core.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "Collector/Collector.h"
#include "Support/ChildProcess.h"

namespace {

using quelvaris::Collector;
using quelvaris::testing::ChildChannel;
using quelvaris::testing::ChildProcess;

double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// `count` idle children, alive until the vector goes.
std::vector<ChildProcess> sleepers(std::int64_t count) {
  std::vector<ChildProcess> children;
  children.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) children.push_back(ChildProcess::sleeper());
  return children;
}

// Times the steady passes of a new collector and reports the CPU each process costs per pass.
void measureSteadyPasses(benchmark::State& state) {
  Collector collector(Collector::Configuration{1.0});
  // The first pass reads every identity; the steady state that a sensor lives in reuses them.
  std::size_t processes = collector.sampleAll().size();
  double cpuBefore = processCpuSeconds();
  for (auto _ : state) {
    auto tick = collector.sampleTick();
    processes = tick.samples.size();
    benchmark::DoNotOptimize(tick);
  }
  double cpu = processCpuSeconds() - cpuBefore;
  state.counters["processes"] = static_cast<double>(processes);
  state.counters["cpu_us_per_process"] =
      cpu * 1e6 / static_cast<double>(state.iterations()) / static_cast<double>(processes);
}

void BM_SampleTick(benchmark::State& state) {
  const auto children = sleepers(state.range(0));
  measureSteadyPasses(state);
}
BENCHMARK(BM_SampleTick)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A client that opens a loopback connection to its own listener every 50 ms, sends a little on it and closes it
// half a second later, so about ten connections live at any time and every pass meets new ones.
ChildProcess connectionChurner() {
  return ChildProcess::fork([](ChildChannel& parent) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return 1;
    }
    constexpr int kLive = 10;
    int clients[kLive];
    int servers[kLive];
    for (int i = 0; i < kLive; ++i) clients[i] = servers[i] = -1;
    parent.send('r');
    const timespec pause{0, 50'000'000};
    char bytes[100] = {};
    for (int next = 0;; next = (next + 1) % kLive) {
      if (clients[next] >= 0) ::close(clients[next]);
      if (servers[next] >= 0) ::close(servers[next]);
      clients[next] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(clients[next], reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
      servers[next] = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (::write(clients[next], bytes, sizeof bytes) < 0 || ::read(servers[next], bytes, sizeof bytes) < 0) return 1;
      ::nanosleep(&pause, nullptr);
    }
  });
}

// The steady pass while one process keeps opening and closing loopback connections, among idle children: the
// socket-owner lookup that new connections cause is what this row measures.
void BM_SampleTickUnderConnectionChurn(benchmark::State& state) {
  const auto children = sleepers(state.range(0));
  ChildProcess churner = connectionChurner();
  if (churner.channel().receive() != 'r') {
    state.SkipWithError("the churning child could not open loopback connections");
    return;
  }
  measureSteadyPasses(state);
}
BENCHMARK(BM_SampleTickUnderConnectionChurn)->Arg(0)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same pass with the identity cache emptied each time: what the first pass after start-up costs.
void BM_SampleTickColdCache(benchmark::State& state) {
  double cpuBefore = processCpuSeconds();
  std::size_t processes = 0;
  for (auto _ : state) {
    Collector collector(Collector::Configuration{1.0});
    auto samples = collector.sampleAll();
    processes = samples.size();
    benchmark::DoNotOptimize(samples);
  }
  double cpu = processCpuSeconds() - cpuBefore;
  state.counters["processes"] = static_cast<double>(processes);
  state.counters["cpu_us_per_process"] =
      cpu * 1e6 / static_cast<double>(state.iterations()) / static_cast<double>(processes);
}
BENCHMARK(BM_SampleTickColdCache)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
