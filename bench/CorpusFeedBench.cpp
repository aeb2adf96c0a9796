// Peak memory and time of the knowledge feed client refusing a 64 MiB answer that cannot verify, fed through a
// fake transport: `{"signature":"AA==","key_id":"k","data":[0,0,...]}` (a key id nobody pinned), the same records
// under the pinned key id with a 64-byte signature that does not verify (the whole canonical form must be written
// and checked), and the records with no signature while one is required. Each call runs in a fresh child process
// that resets its peak resident size first; peak_x is the peak growth over the body's size, the transport's copy
// of the body included (1x of it is the answer itself).
//
// Figures on the shared 8-core development VM (peak growth, then wall time per call with its child process):
//                                           unknown key            pinned key, bad sig.   unsigned
//   document, records copied, reparsed:     4784 MiB 74.8x 12.6 s  4784 MiB 74.8x 12.9 s  4768 MiB 74.5x 12.2 s
//   one pull-reader pass, early refusal:      64 MiB  1.0x  0.7 s   131 MiB  2.1x  1.7 s    64 MiB  1.0x  0.7 s
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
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
    if (line.compare(0, length, field) != 0) continue;
    const char* digits = line.c_str() + line.find_first_not_of(" \t", length);
    long kilobytes = -1;
    std::from_chars(digits, line.c_str() + line.size(), kilobytes);
    return kilobytes;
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
      benchmark::DoNotOptimize(client.refresh(Date::fromUnixSeconds(1781690000)));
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
