// Peak memory and CPU time of the knowledge feed client on 64 MiB answers (just under the feed cap) of every shape,
// fed through a fake transport:
// - `{"signature":"AA==","key_id":"k","data":[0,0,...]}` (a key id nobody pinned), the same records under the
//   pinned key id with a 64-byte signature that does not verify (the whole canonical form must be written and
//   checked), and the records with no signature while one is required;
// - one record that is an object of 5.2 million members ("k0000000":0, ...), in order and in reverse order, under
//   the pinned key with a signature that does not verify, and unsigned where none is required;
// - one record nested 510 objects deep around a string that fills the body, its keys in order at every level, out
//   of order, and out of order with "a":1e400,"a":0 (a number outside the domain that a later member replaces);
// - one record that is an object of members whose keys share a 100-byte prefix, in order and in reverse order;
// - valid records signed with a key made for the run (they verify), and the same unsigned where none is required;
// - records whose sources are lists of empty objects, unsigned where none is required;
// - a 32 MiB key id nobody pinned, and a record whose 32 MiB key holds a number outside the domain (the counter
//   `result` is then the length of the refusal's reason);
// - reading back the stores of the valid and the empty-sources records (persistedKnowledgeEntries).
// Each call runs in a fresh child process that resets its peak resident size first; peak_x is the peak growth over
// the body's size, the transport's copy of the body included (1x of it is the answer itself), and cpu_s the call's
// own CPU time, the least of its runs.
//
// Figures on the shared 8-core development VM (CPU seconds, then peak growth as a multiple of the body), before
// (canonical bytes written as members arrived, each object out of order sorted by copying what it held, numbers
// outside the domain checked by writing the bytes once more) and after (one reading measures every value and orders
// each object's members by offsets, a second writes each byte at its place):
//                                                   before              after
//   unknown key                                      0.76 s  1.0x        0.79 s  1.0x
//   pinned key, bad signature                        1.66 s  2.0x        1.59 s  2.0x
//   unsigned, signature required                     0.75 s  1.0x        0.79 s  1.0x
//   one object, in order, bad signature             1.10 s  2.3x        1.00 s  2.0x
//   one object, reversed, bad signature             3.32 s  3.3x        1.97 s  3.3x
//   one object, reversed, unsigned allowed          3.58 s  3.3x        1.59 s  3.3x
//   nested, in order, bad signature                 0.64 s  2.0x        0.58 s  2.0x
//   nested, out of order, bad signature            83.4 s   3.0x        0.58 s  2.0x
//   nested, repeated keys, bad signature          171.2 s   3.0x        0.58 s  2.0x
//   shared prefix, in order, bad signature          0.92 s  2.0x        0.68 s  2.0x
//   shared prefix, reversed, bad signature          5.46 s  3.0x        0.75 s  2.2x
//   valid records, signed (verifies)                1.07 s  2.0x        0.91 s  2.1x
//   valid records, unsigned allowed                 0.88 s  2.0x        0.84 s  2.0x
//   empty sources, unsigned allowed                 1.42 s  2.0x        1.39 s  2.0x
//   32 MiB key id (the reason's length)             0.64 s  1.5x (94)   0.69 s  1.5x (94)
//   32 MiB record key outside the domain (reason)   0.31 s  2.0x (181)  0.28 s  2.0x (181)
//   store read, valid records (343k entries kept)   1.40 s  3.3x        1.36 s  3.2x
//   store read, empty sources                       2.84 s  2.0x        1.56 s  2.0x
// Each shape out of order now costs at most twice its in-order twin (nested 1.0x, shared prefix 1.1x, 5.2 million
// short keys 2.0x), where the reversed shared prefix cost 5.9x and the nested ones 130 and 270 times.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "Foundation/Base64.h"
#include "Grounding/CorpusFeedClient.h"

namespace quelvaris {
namespace {

// The largest feed answer the client reads.
constexpr std::size_t kBodyBytes = 64 * 1024 * 1024 - 4096;
constexpr const char* kPinnedKeyID = "pinned";
// Any valid key: nothing the bench feeds verifies under it.
constexpr const char* kPublicKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
// 64 bytes, the length of a real signature, so nothing tells it apart before the records are checked.
const std::string kBadSignatureHead = "\"signature\":\"" + std::string(86, 'A') + "==\",\"key_id\":\"pinned\",";

// `{<head>"data":[<records>]}` of at most `bytes` bytes, with `record(i)` for i = 0, 1, ... while they fit.
std::string feedBody(const std::string& head, const std::function<std::string(std::size_t)>& record,
                     std::size_t bytes = kBodyBytes) {
  std::string body = "{" + head + "\"data\":[";
  body.reserve(bytes);
  for (std::size_t i = 0;; ++i) {
    const std::string next = record(i);
    if (body.size() + next.size() + 3 > bytes) break;
    if (i > 0) body += ',';
    body += next;
  }
  return body + "]}";
}

std::string zeros(const std::string& head) {
  return feedBody(head, [](std::size_t) { return std::string("0"); });
}

// One record: an object of as many members "k0000000":0, ... as fit (5.2 million), in order or in reverse order.
std::string oneObject(const std::string& head, bool descending) {
  const std::size_t kMembers = (kBodyBytes - head.size() - 16) / 13;
  std::string object = "{";
  object.reserve(kMembers * 13);
  for (std::size_t i = 0; i < kMembers; ++i) {
    if (i > 0) object += ',';
    const std::string number = std::to_string(descending ? kMembers - 1 - i : i);
    object += "\"k" + std::string(7 - number.size(), '0') + number + "\":0";
  }
  object += "}";
  return "{" + head + "\"data\":[" + object + "]}";
}

// One record nested 510 objects deep (the deepest the nesting limit leaves under the envelope and the records' list),
// a string filling the body innermost. Each object holds `before` + "b":<the next object> + `after`: with
// before = "\"a\":0," it is in order; with after = ",\"a\":0" its keys are out of order at every level; with after
// = ",\"a\":1e400,\"a\":0" they are out of order and repeat, and the number outside the domain is replaced.
std::string nestedObjects(const std::string& head, const std::string& before, const std::string& after) {
  constexpr int kDepth = 510;
  std::string opening, closing;
  for (int i = 0; i < kDepth; ++i) {
    opening += "{" + before + "\"b\":";
    closing += after + "}";
  }
  const std::string start = "{" + head + "\"data\":[" + opening + "\"";
  const std::string end = "\"" + closing + "]}";
  return start + std::string(kBodyBytes - start.size() - end.size(), 'x') + end;
}

// One record that is an object of as many members "<100 bytes of p>00000000":0, ... as fit, in order or in reverse
// order: keys that share a long prefix.
std::string sharedPrefixObject(const std::string& head, bool descending) {
  const std::string prefix(100, 'p');
  const std::size_t memberBytes = prefix.size() + 8 + 5;
  const std::size_t kMembers = (kBodyBytes - head.size() - 16) / memberBytes;
  std::string object = "{";
  object.reserve(kMembers * memberBytes);
  for (std::size_t i = 0; i < kMembers; ++i) {
    if (i > 0) object += ',';
    const std::string number = std::to_string(descending ? kMembers - 1 - i : i);
    object += "\"" + prefix + std::string(8 - number.size(), '0') + number + "\":0";
  }
  object += "}";
  return "{" + head + "\"data\":[" + object + "]}";
}

// Valid records in canonical form (keys in order), each served by the knowledge map.
std::string validRecord(std::size_t i, const std::string& sources = "") {
  return "{\"display_name\":\"Display name\",\"owned_by\":\"Owner\",\"platform\":\"macos\",\"process_name\":\"p" +
         std::to_string(i) + "\",\"safety_tier\":2,\"source\":\"reviewed\"" + sources +
         ",\"what_it_is\":\"What it is\",\"when_hot_implies\":\"What heat implies\"}";
}

std::string emptySourcesRecord(std::size_t i) {
  std::string sources = ",\"sources\":[{}";
  for (int k = 1; k < 4000; ++k) sources += ",{}";
  return validRecord(i, sources + "]");
}

// An Ed25519 key pair made for the run: its public half in Base64 and a signer of canonical bytes.
struct SigningKey {
  std::shared_ptr<EVP_PKEY> key;
  SigningKey() {
    EVP_PKEY* made = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(context);
    EVP_PKEY_keygen(context, &made);
    EVP_PKEY_CTX_free(context);
    key.reset(made, EVP_PKEY_free);
  }
  std::string publicKey() const {
    unsigned char bytes[32];
    std::size_t length = sizeof bytes;
    EVP_PKEY_get_raw_public_key(key.get(), bytes, &length);
    return base64Encode(std::string_view(reinterpret_cast<const char*>(bytes), length));
  }
  std::string sign(std::string_view message) const {
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                   message.size());
    EVP_MD_CTX_free(context);
    return base64Encode(std::string_view(reinterpret_cast<const char*>(signature), length));
  }
};

const SigningKey& signingKey() {
  static const SigningKey key;
  return key;
}

// Valid records under the run's key: their text is already canonical, so the signature covers it as it stands.
std::string signedValidRecords() {
  // Room for the signature and key id in front.
  std::string records = feedBody("", [](std::size_t i) { return validRecord(i); }, kBodyBytes - 256);
  records = records.substr(8, records.size() - 9);  // the array alone
  const std::string head = "{\"signature\":\"" + signingKey().sign(records) + "\",\"key_id\":\"signed\",\"data\":";
  return head + records + "}";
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

// The peak growth of resident memory, in bytes, while `run` is called in a child process, and the number `run`
// returns; -1 for a figure that could not be had.
struct ChildFigures {
  long long peakGrowth = -1;
  long long result = -1;
  double cpuSeconds = -1;
};

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

ChildFigures inChild(const std::function<long long()>& run) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    // Resets the peak resident size to the present one.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long before = statusKilobytes("VmRSS:");
    const double cpuBefore = cpuSeconds();
    const long long result = run();
    const ChildFigures figures{(statusKilobytes("VmHWM:") - before) * 1024LL, result, cpuSeconds() - cpuBefore};
    const bool written = ::write(pipeEnds[1], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    ::_exit(written ? 0 : 1);
  }
  ::close(pipeEnds[1]);
  ChildFigures figures;
  if (::read(pipeEnds[0], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) figures = {};
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return figures;
}

enum class Call { refresh, readStore };

void measure(benchmark::State& state, const std::string& body, bool requireSigned, Call call = Call::refresh) {
  const auto store = std::filesystem::temp_directory_path() / ("quelvaris-feed-bench-" + std::to_string(::getpid()));
  const CorpusFeedKeys keys{{{kPinnedKeyID, kPublicKey}, {"signed", signingKey().publicKey()}}};
  const CorpusFeedClient client("https://feed.example", keys, requireSigned, store,
                                [&body](const HttpRequest&) { return HttpReply{body, HttpResponse{200, {}}}; });
  const Date now = Date::fromUnixSeconds(1781690000);
  if (call == Call::readStore) client.refresh(now);
  ChildFigures worst;
  double least = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    const ChildFigures figures = inChild([&]() -> long long {
      if (call == Call::readStore) return static_cast<long long>(client.persistedKnowledgeEntries("macos").size());
      const auto outcome = client.refresh(now);
      return static_cast<long long>(outcome.kind == CorpusFeedClient::RefreshOutcome::Kind::updated
                                        ? outcome.entryCount
                                        : outcome.reason.size());
    });
    worst.peakGrowth = std::max(worst.peakGrowth, figures.peakGrowth);
    worst.result = figures.result;
    least = std::min(least, figures.cpuSeconds);
  }
  std::filesystem::remove(store);
  state.counters["peak_MiB"] = static_cast<double>(worst.peakGrowth) / (1024 * 1024);
  state.counters["peak_x"] = static_cast<double>(worst.peakGrowth) / static_cast<double>(body.size());
  // The call's own CPU time, the least of the runs: wall time also counts the child's start and a busy machine, and
  // noise only adds to CPU time.
  state.counters["cpu_s"] = least;
  // Records accepted or served, or the length of the refusal's reason.
  state.counters["result"] = static_cast<double>(worst.result);
}

#define FEED_BENCHMARK(name, ...)                                    \
  void BM_Feed64MiB##name(benchmark::State& state) { measure(state, __VA_ARGS__); } \
  BENCHMARK(BM_Feed64MiB##name)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()

FEED_BENCHMARK(UnknownKey, zeros(R"("signature":"AA==","key_id":"k",)"), true);
FEED_BENCHMARK(PinnedKeyBadSignature, zeros(kBadSignatureHead), true);
FEED_BENCHMARK(Unsigned, zeros(""), true);
FEED_BENCHMARK(OneObjectInOrderBadSignature, oneObject(kBadSignatureHead, false), true);
FEED_BENCHMARK(OneObjectReversedBadSignature, oneObject(kBadSignatureHead, true), true);
FEED_BENCHMARK(OneObjectReversedUnsignedAllowed, oneObject("", true), false);
FEED_BENCHMARK(NestedInOrderBadSignature, nestedObjects(kBadSignatureHead, "\"a\":0,", ""), true);
FEED_BENCHMARK(NestedOutOfOrderBadSignature, nestedObjects(kBadSignatureHead, "", ",\"a\":0"), true);
FEED_BENCHMARK(NestedRepeatedKeysBadSignature, nestedObjects(kBadSignatureHead, "", ",\"a\":1e400,\"a\":0"), true);
FEED_BENCHMARK(SharedPrefixInOrderBadSignature, sharedPrefixObject(kBadSignatureHead, false), true);
FEED_BENCHMARK(SharedPrefixReversedBadSignature, sharedPrefixObject(kBadSignatureHead, true), true);
FEED_BENCHMARK(ValidRecordsSigned, signedValidRecords(), true);
FEED_BENCHMARK(ValidRecordsUnsignedAllowed, feedBody("", [](std::size_t i) { return validRecord(i); }), false);
FEED_BENCHMARK(EmptySourcesUnsignedAllowed, feedBody("", emptySourcesRecord), false);
FEED_BENCHMARK(HugeKeyID, zeros(R"("signature":"AA==","key_id":")" + std::string(32 << 20, 'k') + "\","), true);
FEED_BENCHMARK(HugeRecordKeyOutOfDomain, "{\"data\":[{\"" + std::string(32 << 20, 'k') + "\":0.5}]}", false);
FEED_BENCHMARK(ReadStoreValidRecords, feedBody("", [](std::size_t i) { return validRecord(i); }), false,
               Call::readStore);
FEED_BENCHMARK(ReadStoreEmptySources, feedBody("", emptySourcesRecord), false, Call::readStore);

}  // namespace
}  // namespace quelvaris
