#include "Grounding/CorpusFeedClient.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>

#include "Foundation/FileIO.h"
#include "Foundation/Json.h"
#include "Grounding/CorpusFeedEntry.h"
#include "Support/ChildProcess.h"
#include "Support/LoopbackServer.h"
#include "Support/TempDir.h"
#include "Transport/CurlTransport.h"

namespace quelvaris {
namespace {

using testing::LoopbackServer;
using testing::ScriptedReply;
using testing::TempDir;
using Outcome = CorpusFeedClient::RefreshOutcome;

// The fixtures were signed once with the openssl command-line tool (an Ed25519 key pair made for these tests;
// only its public half is kept). The signature covers the records' canonical bytes as Python's json module writes
// them (sorted keys, no spaces, raw UTF-8), so it comes from outside this code base. Both envelopes carry the same
// records: one pretty-printed with escaped slashes and \u escapes, one compact with every member order reversed.
std::string fixture(const std::string& name) { return readFile(testing::fixturesDir() / "feed" / name, 1 << 20); }

const Json& trustedKey() {
  static const Json key = json::parse(fixture("trusted-key.json"));
  return key;
}
const std::string kKeyID = "07322a84b91c2f99";

CorpusFeedKeys testKeys() { return CorpusFeedKeys{{{kKeyID, trustedKey().at("public_key").get<std::string>()}}}; }

const Date kNow = Date::fromUnixSeconds(1781690000);

// The signed envelope with `edit` applied to its JSON form.
std::string editedFeed(const std::function<void(Json&)>& edit) {
  Json envelope = json::parse(fixture("signed-feed.json"));
  edit(envelope);
  return json::dump(envelope);
}

struct FeedTest : ::testing::Test {
  TempDir dir;
  std::filesystem::path store = dir / "support/Quelvaris/corpus-feed.json";
  std::atomic<int> transportCalls{0};
  std::string servedBody = fixture("signed-feed.json");

  CorpusFeedClient client(bool requireSigned = true, CorpusFeedKeys keys = testKeys()) {
    return CorpusFeedClient("https://feed.example", std::move(keys), requireSigned, store,
                            [this](const HttpRequest&) {
                              ++transportCalls;
                              return HttpReply{servedBody, HttpResponse{200, {}}};
                            });
  }
};

TEST_F(FeedTest, AcceptsTheExternallySignedFeedWhateverItsSpacingOrderOrEscaping) {
  const std::string bodies[] = {
      fixture("signed-feed.json"),
      fixture("signed-feed-reordered.json"),
      json::dump(json::parse(fixture("signed-feed.json"))),
      editedFeed([](Json& e) { e["signed_at"] = "another time stamp"; }),
  };
  for (const auto& body : bodies) {
    std::filesystem::remove(store);
    EXPECT_EQ(client().verifyAndPersist(body, kNow), Outcome::updated(5));
    const auto stored = client().loadPersisted();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->keyID, kKeyID);
    EXPECT_EQ(stored->fetchedAt, kNow);
    ASSERT_TRUE(stored->data.has_value());
    EXPECT_EQ(stored->data->size(), 5u);
    EXPECT_EQ(client().persistedKnowledgeEntries("macos").size(), 2u);
  }
  struct stat info {};
  ASSERT_EQ(::stat(store.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FeedTest, RefusesTamperedUnknownAndUnsignedFeeds) {
  const std::string verificationFailed = "Ed25519 verification failed for key_id '07322a84b91c2f99'";
  std::string signature = json::parse(fixture("signed-feed.json")).at("signature");
  signature[10] = signature[10] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    std::string body;
    bool requireSigned;
    Outcome expected;
  };
  const Case cases[] = {
      {"one changed text", editedFeed([](Json& e) { e["data"][0]["display_name"] = "Spotlight indexes"; }), true,
       Outcome::rejectedBadSignature(verificationFailed)},
      {"a changed signature byte", editedFeed([&](Json& e) { e["signature"] = signature; }), true,
       Outcome::rejectedBadSignature(verificationFailed)},
      {"a signature that is not Base64", editedFeed([](Json& e) { e["signature"] = "not base64!"; }), true,
       Outcome::rejectedBadSignature(verificationFailed)},
      {"another key id", editedFeed([](Json& e) { e["key_id"] = "ffffffffffffffff"; }), false,
       Outcome::rejectedBadSignature("no pinned key for key_id 'ffffffffffffffff'")},
      {"no signature", editedFeed([](Json& e) { e.erase("signature"); }), true, Outcome::rejectedUnsigned()},
      {"no key id", editedFeed([](Json& e) { e["key_id"] = nullptr; }), true, Outcome::rejectedUnsigned()},
      {"no signature, unsigned allowed", editedFeed([](Json& e) { e.erase("signature"); }), false,
       Outcome::updated(5)},
      {"no key id, unsigned allowed", editedFeed([](Json& e) { e.erase("key_id"); }), false, Outcome::updated(5)},
      {"no data", editedFeed([](Json& e) { e.erase("data"); }), true, Outcome::noCorpusData()},
      {"null data", editedFeed([](Json& e) { e["data"] = nullptr; }), true, Outcome::noCorpusData()},
      {"empty data, unsigned allowed", R"({"data": []})", false, Outcome::updated(0)},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(store);
    EXPECT_EQ(client(c.requireSigned).verifyAndPersist(c.body, kNow), c.expected) << c.what;
    EXPECT_EQ(std::filesystem::exists(store), c.expected.kind == Outcome::Kind::updated) << c.what;
  }
}

TEST_F(FeedTest, UnreadableRecordsLeaveTheEarlierStoreInForce) {
  ASSERT_EQ(client().verifyAndPersist(fixture("signed-feed.json"), kNow), Outcome::updated(5));
  const std::string before = readFile(store, 1 << 20);
  struct Case {
    std::string body;
    std::string reasonPrefix;
  };
  const Case cases[] = {
      {editedFeed([](Json& e) { e["data"][1]["safety_tier"] = 1.5; }), "undecodable envelope: "},
      {"not json", "undecodable envelope: "},
      {R"({"data": [], "signature": 7})", "undecodable envelope: "},
      {R"({"data": {}})", "undecodable envelope: "},
      {R"([1, 2])", "undecodable envelope: "},
      {R"({"data": [{"process_name": "x", "display_name": "x", "what_it_is": "x", "when_hot_implies": "x",
                      "safety_tier": 1}]})",
       "verified data does not decode as corpus entries: "},
      {R"({"data": [7]})", "verified data does not decode as corpus entries: "},
  };
  for (const auto& c : cases) {
    const Outcome outcome = client(false).verifyAndPersist(c.body, kNow.addingSeconds(60));
    EXPECT_EQ(outcome.kind, Outcome::Kind::rejectedBadSignature) << c.body;
    EXPECT_EQ(outcome.reason.rfind(c.reasonPrefix, 0), 0u) << outcome.reason;
    EXPECT_EQ(readFile(store, 1 << 20), before);
  }
  const Outcome outOfDomain = client().verifyAndPersist(cases[0].body, kNow);
  EXPECT_NE(outOfDomain.reason.find("Value outside the canonical feed domain (strings/ints/bools/null/arrays/objects)"),
            std::string::npos);
}

// As in a JSON document, a repeated key counts with its last value alone, in the envelope and in the records, and an
// unknown member may hold any number: bodies that read so are accepted, and their signed bytes are those of the
// document.
TEST_F(FeedTest, ARepeatedKeyCountsWithItsLastValueAndAnUnknownMemberMayHoldAnyNumber) {
  const std::string record =
      R"({"process_name":"p","display_name":"d","what_it_is":"w","owned_by":"o","when_hot_implies":"h",)"
      R"("safety_tier":1.5,"safety_tier":1})";
  const std::string canonicalRecord =
      R"({"display_name":"d","owned_by":"o","process_name":"p","safety_tier":1,"what_it_is":"w","when_hot_implies":"h"})";
  struct Case {
    std::string body;
    std::size_t count;
    std::string signedBytes;
  };
  const Case cases[] = {
      {R"({"data":[1.5],"data":[]})", 0, "[]"},
      {R"({"data":5,"data":[]})", 0, "[]"},
      {R"({"signature":5,"signature":null,"data":[]})", 0, "[]"},
      {R"({"key_id":[1],"key_id":null,"signed_at":{},"signed_at":"now","data":[]})", 0, "[]"},
      {R"({"data":[)" + record + "]}", 1, "[" + canonicalRecord + "]"},
      {R"({"x":18446744073709551616,"y":-1e400,"z":[1e400,0.5],"data":[)" + record + "]}", 1,
       "[" + canonicalRecord + "]"},
      {R"({"data":[{"sources":[{"url":1.5,"url":"u","note":null}],"platform":7,"platform":"linux",)" +
           record.substr(1) + "]}",
       1,
       R"([{"display_name":"d","owned_by":"o","platform":"linux","process_name":"p","safety_tier":1,)"
       R"("sources":[{"note":null,"url":"u"}],"what_it_is":"w","when_hot_implies":"h"}])"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(store);
    EXPECT_EQ(client(false).verifyAndPersist(c.body, kNow), Outcome::updated(c.count)) << c.body;
    const std::string stored = std::filesystem::exists(store) ? readFile(store, 1 << 20) : "";
    EXPECT_TRUE(stored.ends_with(",\"data\":" + c.signedBytes + "}")) << stored;
  }
  // The signed feed with members before its own that its own replace still verifies under its signature.
  std::string signedFeed = fixture("signed-feed.json");
  signedFeed.insert(signedFeed.find('{') + 1, R"("data":[{"x":0.5}],"signature":5,"key_id":null,)");
  EXPECT_EQ(client().verifyAndPersist(signedFeed, kNow), Outcome::updated(5));
}

// A body of about `bytes` bytes: `{<head>"data":[0,0,...]<tail>}`, records that no key has signed.
std::string zerosFeed(const std::string& head, std::size_t bytes, const std::string& tail = "") {
  std::string body = "{" + head + "\"data\":[0";
  while (body.size() + 4 <= bytes) body += ",0";
  return body + "]" + tail + "}";
}

// A body of about `bytes` bytes whose records are copies of `record` with "%" replaced by their number.
std::string recordsFeed(const std::string& head, const std::string& record, std::size_t bytes) {
  std::string body = "{" + head + "\"data\":[";
  const std::size_t mark = record.find('%');
  for (std::size_t i = 0; body.size() + record.size() + 16 <= bytes; ++i) {
    if (i > 0) body += ',';
    body += record.substr(0, mark) + std::to_string(i) + record.substr(mark + 1);
  }
  return body + "]}";
}

// A body of about `bytes` bytes with one record: an object of many members "k0000000": 0..., their keys ascending
// or descending, each key's "k" written as `k`.
std::string oneObjectFeed(const std::string& head, std::size_t bytes, bool descending, const std::string& k = "k") {
  const std::size_t count = (bytes - head.size() - 16) / (k.size() + 12);
  std::string body = "{" + head + "\"data\":[{";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) body += ',';
    const std::string number = std::to_string(descending ? count - 1 - i : i);
    body += "\"" + k + std::string(7 - number.size(), '0') + number + "\":0";
  }
  return body + "}]}";
}

// Runs `run` in a child whose address space is capped at what it has plus `allowance` and `slack`; true when it
// returned true without running out of memory.
bool withinAddressSpace(std::size_t allowance, const std::function<bool()>& run, std::size_t slack = 64 << 20) {
  // Exit status: 0 the expected outcome, 1 another one, 2 out of memory.
  auto child = testing::ChildProcess::fork([&](testing::ChildChannel&) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + allowance + slack;
    const rlimit limit{cap, cap};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 3;
    try {
      return run() ? 0 : 1;
    } catch (const std::bad_alloc&) {
      return 2;
    }
  });
  return child.wait() == 0;
}

#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_ADDRESS_SANITIZER() \
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address space cap"
#else
#define SKIP_UNDER_ADDRESS_SANITIZER() static_cast<void>(0)
#endif

constexpr std::size_t kHostileBodyBytes = 16 << 20;
// 64 bytes, the length of a real signature, so nothing tells it apart before the records are checked.
const std::string kBadSignatureHead = R"("signature":")" + std::string(86, 'A') + R"(==","key_id":")" + kKeyID + "\",";

// A feed that cannot verify is refused with room for little more than its body and its canonical bytes: each
// body is checked in a child whose address space is capped at what it has plus twice the body and some slack.
TEST_F(FeedTest, RefusesWhatCannotVerifyWithinTwiceTheBodysSize) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  const std::string kPinnedID = kKeyID;
  const struct {
    const char* what;
    std::string body;
    Outcome expected;
  } cases[] = {
      {"a key id nobody pinned", zerosFeed(R"("signature":"AA==","key_id":"k",)", kHostileBodyBytes),
       Outcome::rejectedBadSignature("no pinned key for key_id 'k'")},
      {"the pinned key id with a signature of the wrong length",
       zerosFeed(R"("signature":"AA==","key_id":")" + kPinnedID + "\",", kHostileBodyBytes),
       Outcome::rejectedBadSignature("Ed25519 verification failed for key_id '" + kPinnedID + "'")},
      {"the pinned key id with a signature that does not verify", zerosFeed(kBadSignatureHead, kHostileBodyBytes),
       Outcome::rejectedBadSignature("Ed25519 verification failed for key_id '" + kPinnedID + "'")},
      {"no signature", zerosFeed("", kHostileBodyBytes), Outcome::rejectedUnsigned()},
      {"the signature after the records",
       zerosFeed("", kHostileBodyBytes, R"(,"key_id":"k","signature":"AA==")"),
       Outcome::rejectedBadSignature("no pinned key for key_id 'k'")},
  };
  const CorpusFeedClient feedClient = client();
  for (const auto& c : cases) {
    EXPECT_TRUE(withinAddressSpace(2 * c.body.size(), [&] { return feedClient.verifyAndPersist(c.body, kNow) == c.expected; }))
        << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(store));
}

// Whatever shape the records have, a feed is refused or accepted with room for three times the body besides it and
// a little slack; so is a store read whose records are large but whose knowledge entries are small.
TEST_F(FeedTest, EveryShapeOfFeedTakesAtMostThreeTimesItsBodyBesidesIt) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  const std::string record =
      R"({"process_name":"p%","display_name":"d","what_it_is":"w","owned_by":"o","when_hot_implies":"h",)"
      R"("safety_tier":2,"source":"reviewed","platform":"macos"})";
  std::string emptySources;
  for (int i = 0; i < 4000; ++i) emptySources += i == 0 ? "{}" : ",{}";
  const std::string sourcesRecord = record.substr(0, record.size() - 1) + ",\"sources\":[" + emptySources + "]}";
  const std::string notARecord = "verified data does not decode as corpus entries: ";
  const struct {
    const char* what;
    std::string body;
    bool requireSigned;
    std::optional<Outcome::Kind> expected;  // with the reason's start when refused
    std::string reason;
    bool readBack;  // whether to read the store back under the same cap
  } cases[] = {
      {"one object of many members in order, a signature that does not verify",
       oneObjectFeed(kBadSignatureHead, kHostileBodyBytes, false), true, Outcome::Kind::rejectedBadSignature,
       "Ed25519 verification failed", false},
      {"one object of many members in reverse order, a signature that does not verify",
       oneObjectFeed(kBadSignatureHead, kHostileBodyBytes, true), true, Outcome::Kind::rejectedBadSignature,
       "Ed25519 verification failed", false},
      {"one object of many members, unsigned", oneObjectFeed("", kHostileBodyBytes, true), false,
       Outcome::Kind::rejectedBadSignature, notARecord, false},
      {"valid records, unsigned", recordsFeed("", record, kHostileBodyBytes), false, Outcome::Kind::updated, "",
       false},
      {"records with long lists of empty sources, unsigned", recordsFeed("", sourcesRecord, kHostileBodyBytes),
       false, Outcome::Kind::updated, "", true},
  };
  constexpr std::size_t kSmallSlack = 8 << 20;
  for (const auto& c : cases) {
    std::filesystem::remove(store);
    const CorpusFeedClient feedClient = client(c.requireSigned);
    EXPECT_TRUE(withinAddressSpace(3 * c.body.size(), [&] {
      const Outcome outcome = feedClient.verifyAndPersist(c.body, kNow);
      return outcome.kind == c.expected && outcome.reason.rfind(c.reason, 0) == 0;
    }, kSmallSlack)) << c.what;
    if (!c.readBack) continue;
    // Each record is decoded once, and only what is served is kept.
    EXPECT_TRUE(withinAddressSpace(3 * c.body.size(), [&] {
      std::size_t records = 0;
      for (auto at = c.body.find("process_name"); at != std::string::npos; at = c.body.find("process_name", at + 1))
        ++records;
      return feedClient.persistedKnowledgeEntries("macos").size() == records;
    }, kSmallSlack)) << c.what;
  }
}

// The members that take the most room besides the body for their size: the shortest there are, their keys repeated.
// A key repeated right after itself replaces the member before it at once; two keys that alternate are ordered with
// 16 bytes a member (2.9 times the 5.5 bytes of `"":0,"a":0,`). So a feed of either is refused within three and a
// half times its size besides it.
TEST_F(FeedTest, RecordsOfTheShortestMembersTakeLittleMoreThanThreeTimesTheirSize) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  for (const std::string member : {R"("":0,)", R"("":0,"a":0,)"}) {
    std::string body = R"({"data":[{)";
    while (body.size() + member.size() + 8 <= kHostileBodyBytes) body += member;
    body += R"("":0}]})";
    const CorpusFeedClient feedClient = client(false);
    EXPECT_TRUE(withinAddressSpace(body.size() * 7 / 2, [&] {
      const Outcome outcome = feedClient.verifyAndPersist(body, kNow);
      return outcome.kind == Outcome::Kind::rejectedBadSignature &&
             outcome.reason.starts_with("verified data does not decode as corpus entries: ");
    }, 8 << 20)) << member;
  }
}

// Records whose only number outside the domain is replaced by a later member of its key lie in the domain, and
// learning so writes nothing: under a key id nobody pinned, a 40 MiB record is refused with room for a quarter of
// its size besides it, less than its canonical bytes would take. (Past 32 MiB the allocator always maps memory
// afresh, so bytes written would need address space of their own, whatever the process freed before.)
TEST_F(FeedTest, ReplacedNumbersOutsideTheDomainCostNoCanonicalBytesBeforeTheKeyIsChecked) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  const std::string text(40 << 20, 'x');
  const std::string bodies[] = {
      R"({"signature":"AA==","key_id":"k","data":[{"a":1e400,"a":")" + text + R"("}]})",
      R"({"signature":"AA==","key_id":"k","data":[{"b":")" + text + R"(","a":[0.5],"a":0}]})",
  };
  const CorpusFeedClient feedClient = client();
  for (const auto& body : bodies) {
    EXPECT_TRUE(withinAddressSpace(body.size() / 4, [&] {
      return feedClient.verifyAndPersist(body, kNow) == Outcome::rejectedBadSignature("no pinned key for key_id 'k'");
    }, 1 << 20)) << body.substr(0, 60);
  }
}

// A key id nobody pinned, or no signature where one is required, refuses a feed from its envelope alone, wherever
// the fields stand and whatever the records hold. Records whose ordering would take most of their size are refused
// so with room for an eighth of it besides the body (40 MiB of them: past 32 MiB the allocator maps each body
// afresh, so no room that a body left behind serves the ordering), and a number outside the domain in them does not
// decide the refusal. A field that does not read still refuses the feed first. Under the pinned key the records are
// looked at first, as always: their number outside the domain is named before the field that does not read.
TEST_F(FeedTest, WhatTheEnvelopeAloneRefusesCostsNoWorkOnTheRecords) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  // The records of a body `{"data":[...]}`.
  const auto records = [](const std::string& body) { return body.substr(8, body.size() - 9); };
  const std::string reversed = records(oneObjectFeed("", 40 << 20, true));
  const std::string escaped = records(oneObjectFeed("", 40 << 20, true, "\\u006b"));
  const std::string zeros = records(zerosFeed("", 1 << 20));
  const std::string unknownKey = R"("signature":"AA==","key_id":"k")";
  const Outcome noPinnedKey = Outcome::rejectedBadSignature("no pinned key for key_id 'k'");
  const struct {
    const char* what;
    std::string head;
    const std::string& records;
    std::string tail;
    Outcome expected;
  } cases[] = {
      {"unknown key id before reversed keys", unknownKey + ",", reversed, "", noPinnedKey},
      {"unknown key id after reversed keys", "", reversed, "," + unknownKey, noPinnedKey},
      {"unknown key id before reversed escaped keys", unknownKey + ",", escaped, "", noPinnedKey},
      {"no signature, reversed keys", "", reversed, "", Outcome::rejectedUnsigned()},
  };
  const CorpusFeedClient feedClient = client();
  for (const auto& c : cases) {
    std::string body;
    body.reserve(c.head.size() + c.records.size() + c.tail.size() + 10);
    body.append("{").append(c.head).append("\"data\":").append(c.records).append(c.tail).append("}");
    EXPECT_TRUE(withinAddressSpace(body.size() / 8, [&] { return feedClient.verifyAndPersist(body, kNow) == c.expected; },
                                   1 << 20))
        << c.what;
  }

  // Zeros, then one number outside the domain.
  const std::string outOfDomain = zeros.substr(0, zeros.size() - 1) + ",1e400]";
  EXPECT_EQ(feedClient.verifyAndPersist("{\"data\":" + outOfDomain + "," + unknownKey + "}", kNow), noPinnedKey);
  EXPECT_EQ(feedClient.verifyAndPersist("{\"data\":" + outOfDomain + "}", kNow), Outcome::rejectedUnsigned());

  // A field that does not read, beside a number outside the domain: the field refuses a feed under a key id
  // nobody pinned, the number one under the pinned key id.
  const std::string outside = R"([{"b":0,"a":[1e400]}])";
  const Outcome unknown = feedClient.verifyAndPersist(
      R"({"signed_at":5,"signature":"AA==","key_id":"k","data":)" + outside + "}", kNow);
  EXPECT_EQ(unknown.kind, Outcome::Kind::rejectedBadSignature);
  EXPECT_TRUE(unknown.reason.starts_with("undecodable envelope: signed_at")) << unknown.reason;
  const Outcome pinned =
      feedClient.verifyAndPersist("{" + kBadSignatureHead + R"("signed_at":5,"data":)" + outside + "}", kNow);
  EXPECT_EQ(pinned.kind, Outcome::Kind::rejectedBadSignature);
  EXPECT_TRUE(pinned.reason.starts_with("undecodable envelope: Value outside the canonical feed domain"))
      << pinned.reason;
  EXPECT_TRUE(pinned.reason.ends_with(" at data[0].a[0]")) << pinned.reason;
}

// The CPU time this thread has taken.
double threadSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The least CPU time of three refusals of `body` by `feedClient`.
double refusalSeconds(const CorpusFeedClient& feedClient, const std::string& body) {
  double least = std::numeric_limits<double>::infinity();
  for (int run = 0; run < 3; ++run) {
    const double start = threadSeconds();
    const Outcome outcome = feedClient.verifyAndPersist(body, kNow);
    least = std::min(least, threadSeconds() - start);
    EXPECT_EQ(outcome.kind, Outcome::Kind::rejectedBadSignature) << outcome.reason;
  }
  return least;
}

// Objects nested 500 deep around a 4 MiB string cost about what the same bytes in order cost, whether each level's
// keys arrive out of order or repeat with a number outside the domain that a later member replaces: no level copies
// or compares what lies inside it again. The figures are this thread's own CPU time, so a busy machine moves both
// alike; the bound leaves room for noise many times over, where copying at every level costs hundreds of times more.
TEST_F(FeedTest, NestedObjectsCostAboutWhatTheSameBytesInOrderCost) {
  const auto nested = [](const std::string& before, const std::string& after) {
    std::string opening, closing;
    for (int level = 0; level < 500; ++level) {
      opening += "{" + before + "\"b\":";
      closing += after + "}";
    }
    return "{" + kBadSignatureHead + "\"data\":[" + opening + "\"" + std::string(4 << 20, 'x') + "\"" + closing + "]}";
  };
  const CorpusFeedClient feedClient = client();
  const double inOrder = refusalSeconds(feedClient, nested("\"a\":0,", ""));
  for (const std::string after : {",\"a\":0", ",\"a\":1e400,\"a\":0"}) {
    const double outOfOrder = refusalSeconds(feedClient, nested("", after));
    EXPECT_LT(outOfOrder, 8 * inOrder + 0.1) << after << ": " << outOfOrder << " s against " << inOrder << " s";
  }
}

// The largest feed answer the client reads, which its store can hold, is accepted and read back; a longer body,
// whose store no read would accept, is refused.
TEST_F(FeedTest, AFeedLongerThanAStoreCanHoldIsRefused) {
  constexpr std::size_t kLargestFeed = (64 << 20) - 4096;
  for (const std::size_t size : {kLargestFeed, kLargestFeed + 1}) {
    std::filesystem::remove(store);
    std::string body = fixture("signed-feed.json");
    body.insert(body.rfind('}'), size - body.size(), ' ');
    const Outcome outcome = client().verifyAndPersist(body, kNow);
    EXPECT_EQ(outcome.kind, size == kLargestFeed ? Outcome::Kind::updated : Outcome::Kind::rejectedBadSignature);
    EXPECT_EQ(client().persistedKnowledgeEntries("macos").size(), size == kLargestFeed ? 2u : 0u) << size;
    EXPECT_EQ(std::filesystem::exists(store), size == kLargestFeed);
  }
}

// A refusal's reason quotes outside text in part only.
TEST_F(FeedTest, RefusalsQuoteOnlyAnExcerptOfTheBody) {
  const std::string longText(1 << 20, 'x');
  const std::string bodies[] = {
      R"({"signature":"AA==","key_id":")" + longText + R"(","data":[]})",
      R"({"data":[{")" + longText + R"(":0.5}]})",
  };
  for (const auto& body : bodies) {
    const Outcome outcome = client(false).verifyAndPersist(body, kNow);
    EXPECT_EQ(outcome.kind, Outcome::Kind::rejectedBadSignature);
    EXPECT_LT(outcome.reason.size(), 300u) << outcome.reason.substr(0, 400);
    EXPECT_NE(outcome.reason.find("xxx..."), std::string::npos) << outcome.reason.substr(0, 400);
  }
}

TEST_F(FeedTest, ServesReviewedAndCommunityRecordsOfThePlatformInFeedOrder) {
  ASSERT_EQ(client().verifyAndPersist(fixture("signed-feed-reordered.json"), kNow), Outcome::updated(5));
  const auto macos = client().persistedKnowledgeEntries("macos");
  ASSERT_EQ(macos.size(), 2u);
  EXPECT_EQ(macos[0], (KnowledgeEntry{"mds_stores", "Spotlight indexer", "Builds the search index of your files.",
                                      "Apple", "Re-indexing after an update / many new files", 2, "Let it finish",
                                      "A slow machine for an hour", {"mds", "mdworker_shared"}}));
  EXPECT_EQ(macos[1].processName, "photoanalysisd");
  EXPECT_EQ(macos[1].displayName, "Fotoanalyse f\xc3\xbcr Gesichter");
  EXPECT_EQ(macos[1].whatItIs, "Finds faces \xe2\x80\x94 and scenes \xe2\x80\x94 in photos.\tOn device.");
  EXPECT_TRUE(macos[1].causallyLinked.empty());
  EXPECT_FALSE(macos[1].safeAction.has_value());

  const auto linux = client().persistedKnowledgeEntries("linux");
  ASSERT_EQ(linux.size(), 1u);
  EXPECT_EQ(linux[0].processName, "tracker-miner-fs-3");
  EXPECT_TRUE(client().persistedKnowledgeEntries("MACOS").empty());

  const KnowledgeMap base({KnowledgeEntry{"mds_stores", "old", "old", "old", "old", 3, {}, {}, {}},
                           KnowledgeEntry{"kernel_task", "Kernel", "k", "Apple", "heat", 3, {}, {}, {}}});
  const KnowledgeMap merged = client().mergedKnowledgeMap(base);
  EXPECT_EQ(merged.count(), 3u);
  EXPECT_EQ(merged.entry(std::string_view("mds_stores"))->displayName, "Spotlight indexer");
  EXPECT_EQ(merged.entry(std::string_view("kernel_task"))->displayName, "Kernel");
}

TEST_F(FeedTest, EveryReadVerifiesTheStoreAgain) {
  ASSERT_EQ(client().verifyAndPersist(fixture("signed-feed.json"), kNow), Outcome::updated(5));
  // A store edited on disk after it was accepted.
  Json stored = json::parse(readFile(store, 1 << 20));
  stored["data"][0]["safety_tier"] = 1;
  writeFileAtomically(store, json::dump(stored), 0600);
  EXPECT_TRUE(client().persistedKnowledgeEntries("macos").empty());
  EXPECT_TRUE(client().loadPersisted().has_value());

  // A key removed from the trusted set, or an unsigned store once signatures are required.
  ASSERT_EQ(client().verifyAndPersist(fixture("signed-feed.json"), kNow), Outcome::updated(5));
  EXPECT_TRUE(client(true, CorpusFeedKeys{{{"other", trustedKey().at("public_key")}}})
                  .persistedKnowledgeEntries("macos")
                  .empty());
  EXPECT_TRUE(client(true, CorpusFeedKeys::pinned()).persistedKnowledgeEntries("macos").empty());
  ASSERT_EQ(client(false).verifyAndPersist(editedFeed([](Json& e) { e.erase("signature"); }), kNow),
            Outcome::updated(5));
  EXPECT_EQ(client(false).persistedKnowledgeEntries("macos").size(), 2u);
  EXPECT_TRUE(client(true).persistedKnowledgeEntries("macos").empty());

  // Garbage, and a fetch time with a fraction, make the store unreadable.
  for (const char* text : {"garbage", R"({"fetchedAt": "2026-06-17T10:00:00.5Z", "data": []})",
                           R"({"data": []})"}) {
    writeFileAtomically(store, text, 0600);
    EXPECT_FALSE(client().loadPersisted().has_value()) << text;
    EXPECT_TRUE(client().persistedKnowledgeEntries("macos").empty());
  }
}

TEST_F(FeedTest, RefreshesOnlyWhenTheStoreIsStaleOrNoLongerVerifies) {
  ASSERT_EQ(client().verifyAndPersist(fixture("signed-feed.json"), kNow), Outcome::updated(5));
  struct Case {
    double hours;
    double secondsLater;
    bool fetches;
  };
  const Case cases[] = {
      {6, 5 * 3600 + 59 * 60, false},
      {6, 6 * 3600, true},
      {6, -3600, false},  // accepted "in the future": a negative age is fresh
      {0, 0, true},
      {std::numeric_limits<double>::quiet_NaN(), 0, true},
      {std::numeric_limits<double>::infinity(), 1e9, false},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(client().verifyAndPersist(fixture("signed-feed.json"), kNow), Outcome::updated(5));
    transportCalls = 0;
    const Outcome outcome = client().refreshIfStale(c.hours, kNow.addingSeconds(c.secondsLater));
    EXPECT_EQ(transportCalls, c.fetches ? 1 : 0) << c.hours << " " << c.secondsLater;
    EXPECT_EQ(outcome, c.fetches ? Outcome::updated(5) : Outcome::skippedFresh());
  }
  // A fresh store that no longer verifies under the current keys is refreshed.
  ASSERT_EQ(client().verifyAndPersist(fixture("signed-feed.json"), kNow), Outcome::updated(5));
  transportCalls = 0;
  servedBody = R"({"data": []})";
  EXPECT_EQ(client(false, CorpusFeedKeys::pinned()).refreshIfStale(6, kNow), Outcome::updated(0));
  EXPECT_EQ(transportCalls, 1);
  // No store at all.
  std::filesystem::remove(store);
  EXPECT_EQ(client(false).refreshIfStale(6, kNow), Outcome::updated(0));
}

TEST_F(FeedTest, AFailedStoreWriteIsAnErrorNotAnUpdate) {
  ASSERT_EQ(client().verifyAndPersist(fixture("signed-feed.json"), kNow), Outcome::updated(5));
  // A file where the store's folder should be.
  writeFileAtomically(dir / "blocked", "x");
  const CorpusFeedClient blocked("https://feed.example", testKeys(), true, dir / "blocked/Quelvaris/corpus-feed.json",
                                 [](const HttpRequest&) { return HttpReply{}; });
  try {
    blocked.verifyAndPersist(fixture("signed-feed.json"), kNow);
    ADD_FAILURE() << "the write failure was not reported";
  } catch (const CorpusFeedClient::FeedError& error) {
    EXPECT_EQ(error.kind, CorpusFeedClient::FeedError::Kind::storeWriteFailed);
  }
}

TEST(CorpusFeedClientTest, FetchesTheFeedOverHttpAndMapsStatuses) {
  TempDir dir;
  const std::string feed = fixture("signed-feed.json");
  LoopbackServer server(LoopbackServer::sequence(
      {ScriptedReply{200, feed}, ScriptedReply{304, ""}, ScriptedReply{500, feed}, ScriptedReply{302, feed}}));
  CurlTransport curl;
  const CorpusFeedClient client(server.baseURL() + "/base", testKeys(), true, dir / "feed.json",
                                [&](const HttpRequest& request) { return curl.send(request); });

  EXPECT_EQ(client.refresh(kNow), Outcome::updated(5));
  for (int status : {304, 500, 302}) {
    try {
      client.refresh(kNow);
      ADD_FAILURE() << status;
    } catch (const CorpusFeedClient::FeedError& error) {
      EXPECT_EQ(error.kind, CorpusFeedClient::FeedError::Kind::httpStatus);
      EXPECT_EQ(error.status, status);
    }
  }
  EXPECT_EQ(client.persistedKnowledgeEntries("macos").size(), 2u);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/base/v1/feed");
  ASSERT_NE(requests[0].header("Accept"), nullptr);
  EXPECT_EQ(*requests[0].header("Accept"), "application/json");
  EXPECT_TRUE(requests[0].body.empty());

  const CorpusFeedClient notHttp("https://feed.example", testKeys(), true, dir / "other.json",
                                 [](const HttpRequest&) { return HttpReply{"{}", std::nullopt}; });
  try {
    notHttp.refresh(kNow);
    ADD_FAILURE();
  } catch (const CorpusFeedClient::FeedError& error) {
    EXPECT_EQ(error.status, 0);
  }
}

// Sets environment variables for one test and restores them afterwards.
class ScopedEnvironment {
 public:
  void set(const char* name, const char* value) {
    const char* old = ::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    put(name, value);
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put(it->first, it->second ? it->second->c_str() : nullptr);
  }

 private:
  static void put(const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(CorpusFeedClientTest, DefaultStoreNeverFallsBackToASharedFolder) {
  ScopedEnvironment environment;
  environment.set("XDG_DATA_HOME", "/data/home");
  EXPECT_EQ(CorpusFeedClient::defaultStoreURL(), "/data/home/Quelvaris/corpus-feed.json");
  environment.set("XDG_DATA_HOME", "relative/ignored");
  environment.set("HOME", "/home/someone");
  EXPECT_EQ(CorpusFeedClient::defaultStoreURL(), "/home/someone/.local/share/Quelvaris/corpus-feed.json");
  environment.set("HOME", nullptr);
  environment.set("TMPDIR", "/private/tmp");
  EXPECT_EQ(CorpusFeedClient::defaultStoreURL(), "/private/tmp/Quelvaris/corpus-feed.json");

  environment.set("TMPDIR", nullptr);
  const std::filesystem::path path = CorpusFeedClient::defaultStoreURL();
  EXPECT_EQ(path.filename(), "corpus-feed.json");
  const std::filesystem::path folder = path.parent_path().parent_path();
  EXPECT_EQ(folder.parent_path(), "/tmp");
  EXPECT_EQ(folder.filename().string().rfind("quelvaris-" + std::to_string(::geteuid()), 0), 0u);
  struct stat info {};
  ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_EQ(info.st_mode & 077, 0u);
}

}  // namespace
}  // namespace quelvaris
