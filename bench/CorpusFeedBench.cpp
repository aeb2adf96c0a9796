// Peak memory and CPU of the knowledge feed client reading a 64 MiB answer that cannot verify, fed through a fake
// transport: `{"signature":"AA==","key_id":"k","data":[0,0,...]}` (a key id nobody pinned), the same records
// under the pinned key id with a signature that does not verify (the whole canonical form must be written and
// checked), and the records with no signature at all while one is required. Each measurement runs in a fresh
// child process, which resets its peak resident size before the call; peak_x is the growth over the body's size.
//
// Figures on the shared 8-core development VM:
//   document, every record copied, canonical text parsed again:  unknown key 4.8 GB (75x), 2.6 s
//   ...
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "Grounding/CorpusFeedClient.h"

namespace quelvaris {
namespace {

constexpr std::size_t kBodyBytes = 64 * 1024 * 1024;
// Any valid key: nothing the bench feeds verifies under it.
constexpr const char* kPublicKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

// `{<head>"data":[0,0,...]}` of exactly kBodyBytes bytes.
std::string feedBody(const std::string& head) {
  std::string body = "{" + head + "\"data\":[0";
  const std::size_t tail = 2;  // "]}"
  body.reserve(kBodyBytes);
  while (body.size() + 2 + tail <= kBodyBytes) body += ",0";
  body += "]}";
  body.resize(kBodyBytes, ' ');
  return body;
}

long statusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::stol(line.substr(length + 1));
  }
  return -1;
}

// The peak growth of resident memory, in bytes, while `run` is called in a child process, or -1.
template <class Run>
long long peakGrowthInChild(Run run) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    // Resets the peak resident size to the present one.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long before = statusKilobytes("VmRSS:");
    run();
    const long long growth = (statusKilobytes("VmHWM:") - before) * 1024LL;
    const bool written = ::write(pipeEnds[1], &growth, sizeof growth) == static_cast<ssize_t>(sizeof growth);
    ::_exit(written ? 0 : 1);
  }
  ::close(pipeEnds[1]);
  long long growth = -1;
  if (::read(pipeEnds[0], &growth, sizeof growth) != static_cast<ssize_t>(sizeof growth)) growth = -1;
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return growth;
}

void measure(benchmark::State& state, const std::string& head) {
  const std::string body = feedBody(head);
  const auto store = std::filesystem::temp_directory_path() / ("quelvaris-feed-bench-" + std::to_string(::getpid()));
  const CorpusFeedClient client("https://feed.example", CorpusFeedKeys{{{"pinned", kPublicKey}}}, true, store,
                                [&body](const HttpRequest&) { return HttpReply{body, HttpResponse{200, {}}}; });
  long long peak = 0;
  for (auto _ : state) {
    peak = std::max(peak, peakGrowthInChild([&] {
      const auto outcome = client.refresh(Date::fromUnixSeconds(1781690000));
      if (outcome.kind == CorpusFeedClient::RefreshOutcome::Kind::updated) std::fputs("accepted!\n", stderr);
    }));
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1024 * 1024);
  state.counters["peak_x"] = static_cast<double>(peak) / static_cast<double>(kBodyBytes);
}

void BM_Feed64MiBUnknownKey(benchmark::State& state) { measure(state, R"("signature":"AA==","key_id":"k",)"); }
BENCHMARK(BM_Feed64MiBUnknownKey)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Feed64MiBPinnedKeyBadSignature(benchmark::State& state) {
  // 64 bytes, the length of a real signature, so nothing tells it apart before the records are checked.
  measure(state, "\"signature\":\"" + std::string(86, 'A') + "==\",\"key_id\":\"pinned\",");
}
BENCHMARK(BM_Feed64MiBPinnedKeyBadSignature)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Feed64MiBUnsigned(benchmark::State& state) { measure(state, ""); }
BENCHMARK(BM_Feed64MiBUnsigned)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace quelvaris
