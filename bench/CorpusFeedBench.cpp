// Peak memory and CPU time of the knowledge feed client on 64 MiB answers (just under the feed cap) of every shape,
// fed through a fake transport, each shape beside its in-order twin. "Unknown key" is the envelope head
// "signature":"AA==","key_id":"k", (a key id nobody pinned, refused without the records' canonical bytes); "bad
// signature" is the pinned key id with a 64-byte signature that does not verify (the whole canonical form must be
// written and checked), a signature being required. Member texts are compact, their values 0. The rows:
// - UnknownKeyInOrder / UnknownKey: unknown key, one record that is an object of 5.2 million members "k0000000":0,
//   ... in order / in reverse order;
// - UnknownKeyEscapedInOrder / UnknownKeyEscapedReversed: unknown key, one object of 3.7 million members
//   "\u006b0000000":0, ... (k written as an escape), in order / in reverse order;
// - UnknownKeyZeros / UnknownKeyOutOfDomainLast: unknown key, the records 0,0,... filling the body / the same with
//   1e400 (a number outside the domain) as the last record;
// - PinnedKeyBadSignature: bad signature, the records 0,0,...; Unsigned: the same with no signature while one is
//   required;
// - OneObjectInOrderBadSignature / OneObjectReversedBadSignature: bad signature, the 5.2 million "k0000000" members
//   in order / in reverse order; OneObjectReversedUnsignedAllowed: in reverse order, unsigned where none is required;
// - RepeatedKey / EmptyKeyRepeated (their twin OneObjectInOrderBadSignature): bad signature, one object of "a":0
//   repeated as often as it fits (11 million members) / of "":0 repeated (13 million), the last of them counting;
// - InOrderThenFirstKey / ReversedThenLastKey (their twin OneObjectInOrderBadSignature): bad signature, the 5.2
//   million members in order then "!":0 (which sorts first) / in reverse order then "~":0 (which sorts last);
// - EscapedKeysInOrder / EscapedKeysReversed: bad signature, the 3.7 million "\u006b0000000" members in order / in
//   reverse order; EscapedKeyRepeated (its twin EscapedKeysInOrder): "\u0061":0 repeated as often as it fits (6
//   million members);
// - EscapedPrefixInOrder / EscapedPrefixReversed: bad signature, 65 thousand members whose keys share a 1 KiB escaped
//   prefix (170 times \u0070) before 7 digits, in order / in reverse order; LongEscapedKeyRepeated (its twin
//   EscapedPrefixInOrder): one such key, digits 0000000, repeated as often as it fits;
// - EscapedSuffixInOrder / EscapedSuffixReversed: bad signature, as many keys of 7 digits then 170 times \u0070
//   (they differ in their first bytes), in order / in reverse order;
// - NestedInOrderBadSignature / NestedOutOfOrderBadSignature / NestedRepeatedKeysBadSignature: bad signature, one
//   record nested 510 objects deep around a string that fills the body, its keys in order at every level, out of
//   order, and out of order with "a":1e400,"a":0 (a number outside the domain that a later member replaces);
// - NestedLevelsInOrder / NestedLevelsReversed: bad signature, one record nested 510 objects deep, each level 16384
//   members with distinct three-character keys (all 16384 fit in the body), in order / in reverse order, then the
//   next level under "~~~~", which sorts after them; the innermost level holds its keys alone;
// - NestedLevelsTwoCharInOrder / NestedLevelsTwoCharReversed: the same with every one of the 8464 two-character keys
//   at each level and the next level under "~~~": a body of about 30 MB, not 64 MiB;
// - SharedPrefixInOrderBadSignature / SharedPrefixReversedBadSignature: bad signature, one record that is an object
//   of members whose keys share a 100-byte prefix, in order / in reverse order;
// - ValidRecordsSigned: valid records signed with a key made for the run (they verify); ValidRecordsUnsignedAllowed:
//   the same unsigned where none is required;
// - EmptySourcesUnsignedAllowed: records whose sources are lists of empty objects, unsigned where none is required;
// - HugeKeyID: a 32 MiB key id nobody pinned; HugeRecordKeyOutOfDomain: a record whose 32 MiB key holds a number
//   outside the domain, unsigned where none is required (`result` is then the length of the refusal's reason);
// - ReadStoreValidRecords / ReadStoreEmptySources: reading back the stores of the valid and the empty-sources
//   records (persistedKnowledgeEntries).
// Each call runs in a fresh child process that resets its peak resident size first; peak_x is the peak growth over
// the body's size, the transport's copy of the body included (1x of it is the answer itself), cpu_s the call's own
// CPU time, the least of its runs, and result the number of records accepted or served, or the length of the
// refusal's reason.
//
// Figures on the shared 8-core development VM: the call's CPU seconds (the least of three rounds), then its peak
// growth over the body, for 78a8cc7 (canonical bytes written as members arrived), ad63366 (members measured, then
// ordered by std::sort and written at their places) and now (a merge of runs that keeps the last of a key, escaped
// keys undone once, an unknown key id refused before the records are read twice). 78a8cc7 and ad63366 ran in turn,
// row by row; now ran after them on the same machine. 78a8cc7's two nested rows out of order are from one run.
//                                              78a8cc7         ad63366             now
//   UnknownKeyInOrder                     0.38 s 1.00x    0.61 s 1.96x    0.32 s 1.00x
//   UnknownKey                            0.38 s 1.00x    1.09 s 2.28x    0.32 s 1.01x
//   UnknownKeyEscapedInOrder              0.41 s 1.00x    0.80 s 1.69x    0.35 s 1.00x
//   UnknownKeyEscapedReversed             0.41 s 1.00x    5.25 s 1.92x    0.34 s 1.00x
//   UnknownKeyZeros                       0.74 s 1.00x    0.79 s 1.00x    0.58 s 1.00x
//   UnknownKeyOutOfDomainLast             2.11 s 2.01x    2.04 s 2.01x    0.58 s 1.01x
//   PinnedKeyBadSignature                 1.67 s 2.03x    1.55 s 2.03x    1.42 s 2.03x
//   Unsigned                              0.75 s 1.00x    0.80 s 1.00x    0.57 s 1.00x
//   OneObjectInOrderBadSignature          1.11 s 2.32x    0.97 s 2.04x    0.89 s 2.04x
//   OneObjectReversedBadSignature         3.43 s 3.31x    1.47 s 3.29x    1.08 s 3.29x
//   OneObjectReversedUnsignedAllowed      3.56 s 3.31x    1.63 s 3.27x    1.15 s 3.27x
//   RepeatedKey                           1.00 s 1.03x    2.62 s 3.77x    0.70 s 1.03x
//   EmptyKeyRepeated                      0.94 s 1.03x    2.34 s 4.32x    0.78 s 1.03x
//   InOrderThenFirstKey                   4.98 s 3.31x    3.35 s 3.29x    1.02 s 3.29x
//   ReversedThenLastKey                   5.84 s 3.31x    4.42 s 3.29x    1.06 s 3.29x
//   EscapedKeysInOrder                    1.05 s 1.95x    1.21 s 1.76x    0.81 s 1.76x
//   EscapedKeysReversed                   2.54 s 2.67x    5.83 s 2.66x    1.07 s 2.68x
//   EscapedKeyRepeated                    0.71 s 1.03x    5.99 s 2.52x    0.60 s 1.03x
//   EscapedPrefixInOrder                  0.50 s 1.21x    0.63 s 1.21x    0.39 s 1.21x
//   EscapedPrefixReversed                 1.15 s 1.36x    3.04 s 1.23x    0.45 s 1.23x
//   LongEscapedKeyRepeated                0.44 s 1.03x    3.60 s 1.05x    0.35 s 1.03x
//   EscapedSuffixInOrder                  0.46 s 1.21x    0.62 s 1.21x    0.40 s 1.21x
//   EscapedSuffixReversed                 0.54 s 1.36x    3.08 s 1.23x    0.46 s 1.23x
//   NestedInOrderBadSignature             0.63 s 2.03x    0.58 s 2.03x    0.50 s 2.03x
//   NestedOutOfOrderBadSignature         89.99 s 3.00x    0.57 s 2.03x    0.51 s 2.03x
//   NestedRepeatedKeysBadSignature      183.14 s 3.01x    0.58 s 2.03x    0.50 s 2.03x
//   NestedLevelsInOrder                   1.18 s 2.51x    1.03 s 2.56x    0.97 s 2.56x
//   NestedLevelsReversed                 24.47 s 4.00x    4.30 s 3.56x    1.24 s 3.56x
//   NestedLevelsTwoCharInOrder            0.59 s 3.69x    0.50 s 2.86x    0.48 s 2.86x
//   NestedLevelsTwoCharReversed           9.53 s 4.69x    2.15 s 3.85x    0.61 s 3.85x
//   SharedPrefixInOrderBadSignature       0.94 s 2.04x    0.67 s 2.04x    0.55 s 2.04x
//   SharedPrefixReversedBadSignature      5.43 s 3.04x    0.75 s 2.18x    0.58 s 2.18x
//   ValidRecordsSigned                    0.97 s 2.04x    0.96 s 2.06x    0.84 s 2.06x
//   ValidRecordsUnsignedAllowed           0.87 s 2.03x    0.84 s 2.05x    0.78 s 2.05x
//   EmptySourcesUnsignedAllowed           1.39 s 2.03x    1.37 s 2.03x    1.32 s 2.03x
//   HugeKeyID                             0.62 s 1.50x    0.65 s 1.50x    0.51 s 1.50x
//   HugeRecordKeyOutOfDomain              0.29 s 2.02x    0.29 s 2.02x    0.22 s 2.02x
//   ReadStoreValidRecords                 1.36 s 3.25x    1.32 s 3.25x    1.26 s 3.25x
//   ReadStoreEmptySources                 2.76 s 2.00x    1.55 s 2.01x    1.53 s 2.01x
// Out of order or repeated, every shape now costs at most 1.32x its in-order twin (EscapedKeysReversed; the reversed
// 5.2 million keys 1.21x, with one key out of place 1.15x and 1.19x, nested levels 1.28x), where ad63366 took up to
// 6.6x; repeated keys cost less than their twin. An unknown key id costs the same whatever the records hold.
#include <benchmark/benchmark.h>
#include <malloc.h>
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
// A key id nobody pinned: the feed is refused before its records' canonical bytes are written.
const std::string kUnknownKeyHead = R"("signature":"AA==","key_id":"k",)";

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

// The records 0,0,... filling the body, then `last` as the last record when there is one.
std::string zeros(const std::string& head, const std::string& last = "") {
  if (last.empty()) return feedBody(head, [](std::size_t) { return std::string("0"); });
  std::string body = feedBody(head, [](std::size_t) { return std::string("0"); }, kBodyBytes - last.size() - 1);
  body.insert(body.size() - 2, "," + last);
  return body;
}

// The text of the key of member number n, as it stands between its quotes.
using KeyText = std::function<std::string(std::size_t)>;

// `prefix`, n with zeros in front to `digits` digits, then `suffix`: keys of one length that ascend with n.
KeyText numberedKey(const std::string& prefix, const std::string& suffix = "", std::size_t digits = 7) {
  return [=](std::size_t n) {
    const std::string number = std::to_string(n);
    return prefix + std::string(digits - number.size(), '0') + number + suffix;
  };
}

// The same key for every member.
KeyText sameKey(const std::string& key) {
  return [=](std::size_t) { return key; };
}

std::string repeated(const std::string& text, std::size_t times) {
  std::string result;
  result.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) result += text;
  return result;
}

// 1 KiB of key text that reads as 170 p's: every byte of it must be decoded before two keys can be told apart.
const std::string kEscapedP = repeated("\\u0070", 170);

// One record: an object of as many members "<key(n)>":0 as fit, n ascending or descending, then the member `last`
// when there is one. Every key is as long as key(0).
std::string flatObject(const std::string& head, const KeyText& key, bool descending, const std::string& last = "") {
  const std::size_t memberBytes = key(0).size() + 5;
  const std::size_t room = kBodyBytes - head.size() - 16 - (last.empty() ? 0 : last.size() + 1);
  const std::size_t members = room / memberBytes;
  std::string object = "{";
  object.reserve(members * memberBytes + last.size() + 2);
  for (std::size_t i = 0; i < members; ++i) {
    if (i > 0) object += ',';
    object += '"';
    object += key(descending ? members - 1 - i : i);
    object += "\":0";
  }
  if (!last.empty()) object += (members > 0 ? "," : "") + last;
  object += "}";
  return "{" + head + "\"data\":[" + object + "]}";
}

// One record: an object of as many members "k0000000":0, ... as fit (5.2 million), in order or in reverse order.
std::string oneObject(const std::string& head, bool descending) {
  return flatObject(head, numberedKey("k"), descending);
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

// Printable ASCII but the quote and the backslash (92 characters), in ascending order: keys made of them need no
// escape, and ascend as their number does.
const std::string& keyAlphabet() {
  static const std::string alphabet = [] {
    std::string made;
    for (char c = '!'; c <= '~'; ++c) {
      if (c != '"' && c != '\\') made += c;
    }
    return made;
  }();
  return alphabet;
}

// Key number n of `length` characters of the key alphabet, the last character counting fastest.
std::string alphabetKey(std::size_t n, std::size_t length) {
  const std::string& alphabet = keyAlphabet();
  std::string key(length, alphabet[0]);
  for (std::size_t i = length; i-- > 0; n /= alphabet.size()) key[i] = alphabet[n % alphabet.size()];
  return key;
}

constexpr std::size_t kEveryKey = std::numeric_limits<std::size_t>::max();

// One record nested 510 objects deep, an object with members at every level, so that each level's keys must be
// ordered while all the levels around it are open. Each level holds `perLevel` members "<key>":0 with distinct keys
// of `keyLength` characters of the key alphabet (fewer when the alphabet or the body has no room for them), in order
// or in reverse order, then the next level under keyLength + 1 tildes, a key that sorts after them all; the innermost
// level holds its keys alone. kEveryKey asks for every key of that length the alphabet makes.
std::string nestedLevels(const std::string& head, std::size_t keyLength, std::size_t perLevel, bool descending) {
  constexpr std::size_t kDepth = 510;
  const std::string start = "{" + head + "\"data\":[";
  const std::string child = ",\"" + std::string(keyLength + 1, '~') + "\":";
  const std::size_t memberBytes = keyLength + 5;
  // A level's braces and members take members * memberBytes + 1 bytes, all but the innermost its child's key too.
  const std::size_t room = kBodyBytes - start.size() - 2 - (kDepth - 1) * child.size();
  std::size_t keys = 1;
  for (std::size_t i = 0; i < keyLength; ++i) keys *= keyAlphabet().size();
  const std::size_t members = std::min({perLevel, keys, (room / kDepth - 1) / memberBytes});
  std::string level;
  level.reserve(members * memberBytes);
  for (std::size_t i = 0; i < members; ++i) {
    if (i > 0) level += ',';
    level += '"';
    level += alphabetKey(descending ? members - 1 - i : i, keyLength);
    level += "\":0";
  }
  std::string body = start;
  body.reserve(kBodyBytes);
  for (std::size_t i = 0; i + 1 < kDepth; ++i) body += "{" + level + child;
  body += "{" + level + "}";
  body += std::string(kDepth - 1, '}');
  return body + "]}";
}

// One record that is an object of as many members "<100 bytes of p>00000000":0, ... as fit, in order or in reverse
// order: keys that share a long prefix.
std::string sharedPrefixObject(const std::string& head, bool descending) {
  return flatObject(head, numberedKey(std::string(100, 'p'), "", 8), descending);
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
    // Hands back the heap pages that earlier rows freed, so that the call cannot reuse them unseen, then resets the
    // peak resident size to the present one.
    ::malloc_trim(0);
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

FEED_BENCHMARK(UnknownKeyInOrder, oneObject(kUnknownKeyHead, false), true);
FEED_BENCHMARK(UnknownKey, oneObject(kUnknownKeyHead, true), true);
FEED_BENCHMARK(UnknownKeyEscapedInOrder, flatObject(kUnknownKeyHead, numberedKey("\\u006b"), false), true);
FEED_BENCHMARK(UnknownKeyEscapedReversed, flatObject(kUnknownKeyHead, numberedKey("\\u006b"), true), true);
FEED_BENCHMARK(UnknownKeyZeros, zeros(kUnknownKeyHead), true);
FEED_BENCHMARK(UnknownKeyOutOfDomainLast, zeros(kUnknownKeyHead, "1e400"), true);
FEED_BENCHMARK(PinnedKeyBadSignature, zeros(kBadSignatureHead), true);
FEED_BENCHMARK(Unsigned, zeros(""), true);
FEED_BENCHMARK(OneObjectInOrderBadSignature, oneObject(kBadSignatureHead, false), true);
FEED_BENCHMARK(OneObjectReversedBadSignature, oneObject(kBadSignatureHead, true), true);
FEED_BENCHMARK(OneObjectReversedUnsignedAllowed, oneObject("", true), false);
FEED_BENCHMARK(RepeatedKey, flatObject(kBadSignatureHead, sameKey("a"), false), true);
FEED_BENCHMARK(EmptyKeyRepeated, flatObject(kBadSignatureHead, sameKey(""), false), true);
FEED_BENCHMARK(InOrderThenFirstKey, flatObject(kBadSignatureHead, numberedKey("k"), false, "\"!\":0"), true);
FEED_BENCHMARK(ReversedThenLastKey, flatObject(kBadSignatureHead, numberedKey("k"), true, "\"~\":0"), true);
FEED_BENCHMARK(EscapedKeysInOrder, flatObject(kBadSignatureHead, numberedKey("\\u006b"), false), true);
FEED_BENCHMARK(EscapedKeysReversed, flatObject(kBadSignatureHead, numberedKey("\\u006b"), true), true);
FEED_BENCHMARK(EscapedKeyRepeated, flatObject(kBadSignatureHead, sameKey("\\u0061"), false), true);
FEED_BENCHMARK(EscapedPrefixInOrder, flatObject(kBadSignatureHead, numberedKey(kEscapedP), false), true);
FEED_BENCHMARK(EscapedPrefixReversed, flatObject(kBadSignatureHead, numberedKey(kEscapedP), true), true);
FEED_BENCHMARK(LongEscapedKeyRepeated, flatObject(kBadSignatureHead, sameKey(kEscapedP + "0000000"), false), true);
FEED_BENCHMARK(EscapedSuffixInOrder, flatObject(kBadSignatureHead, numberedKey("", kEscapedP), false), true);
FEED_BENCHMARK(EscapedSuffixReversed, flatObject(kBadSignatureHead, numberedKey("", kEscapedP), true), true);
FEED_BENCHMARK(NestedInOrderBadSignature, nestedObjects(kBadSignatureHead, "\"a\":0,", ""), true);
FEED_BENCHMARK(NestedOutOfOrderBadSignature, nestedObjects(kBadSignatureHead, "", ",\"a\":0"), true);
FEED_BENCHMARK(NestedRepeatedKeysBadSignature, nestedObjects(kBadSignatureHead, "", ",\"a\":1e400,\"a\":0"), true);
FEED_BENCHMARK(NestedLevelsInOrder, nestedLevels(kBadSignatureHead, 3, 16384, false), true);
FEED_BENCHMARK(NestedLevelsReversed, nestedLevels(kBadSignatureHead, 3, 16384, true), true);
FEED_BENCHMARK(NestedLevelsTwoCharInOrder, nestedLevels(kBadSignatureHead, 2, kEveryKey, false), true);
FEED_BENCHMARK(NestedLevelsTwoCharReversed, nestedLevels(kBadSignatureHead, 2, kEveryKey, true), true);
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
