/*
 * Exercises AppAttestService. On first use for a base URL it creates a platform key, fetches a
 * challenge, sends an attestation of the challenge's SHA-256 for registration, and stores the key
 * id and a registered flag under names derived from that URL. Later headers() calls only ask the
 * platform for an assertion over each body's hash. The tests run it against a LoopbackServer
 * through CurlTransport, with a FakePlatform whose outputs spell out the key and hash, a
 * ManualClock and an ostringstream collecting one-line diagnostics. They cover failure lines, key
 * replacement throttled by kReplacementInterval, concurrent first callers, and the JSON-file
 * key-value store.
 */
#include "Escalation/AppAttestService.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "Foundation/Base64.h"
#include "Foundation/FileIO.h"
#include "Foundation/Json.h"
#include "Support/LoopbackServer.h"
#include "Support/TempDir.h"
#include "Transport/CurlTransport.h"

namespace quelvaris {
namespace {

using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::ScriptedReply;

// A scriptable attestation platform: keys "key-1", "key-2", ...; attestations and assertions spell out what they
// were made from, so tests can check which key signed which hash.
class FakePlatform final : public AppAttestPlatform {
 public:
  // Test switches: supported feeds isSupported, failGenerate makes generateKey throw, and
  // failingKeys lists the keys whose assertions throw.
  bool supported = true;
  bool failGenerate = false;
  std::set<std::string> failingKeys;

  bool isSupported() const override { return supported; }
  // Numbers keys from 1 under the lock. A thrown failure returns before the increment, so it uses
  // up no number.
  std::string generateKey() override {
    std::lock_guard lock(mutex_);
    if (failGenerate) throw AppAttestPlatformError("com.example.platform", 4, "no key");
    return "key-" + std::to_string(++generated_);
  }
  // Depends only on its arguments, so it needs no lock.
  std::string attestKey(const std::string& keyId, const crypto::Digest& hash) override {
    return "attestation:" + keyId + ":" + crypto::hex(crypto::bytes(hash));
  }
  // The lock guards reads of failingKeys against concurrent callers.
  std::string generateAssertion(const std::string& keyId, const crypto::Digest& hash) override {
    std::lock_guard lock(mutex_);
    if (failingKeys.count(keyId)) throw AppAttestPlatformError("com.example.platform", 2, "invalid key");
    return "assertion:" + keyId + ":" + crypto::hex(crypto::bytes(hash));
  }
  // Counts successful key generations, which tests use to see how many registrations or
  // replacements happened.
  int generated() const {
    std::lock_guard lock(mutex_);
    return generated_;
  }

 private:
  // mutable so that the const generated() can still lock.
  mutable std::mutex mutex_;
  int generated_ = 0;
};

// Holds bytes outside printable ASCII, so the challenge must survive Base64 both ways unchanged.
const std::string kChallenge = "challenge bytes \x01\xff";

ScriptedReply challengeReply() { return {200, R"({"challenge":")" + base64Encode(kChallenge) + "\"}"}; }

// A backend that hands out the challenge and registers every key.
LoopbackServer::Handler backend(ScriptedReply challenge = challengeReply(), ScriptedReply registration = {201, ""}) {
  // Captured by value, so the handler outlives the arguments. It routes by path: the challenge
  // path gets the challenge reply and every other request gets the registration reply.
  return [=](const RecordedRequest& request) {
    return request.target == "/api/v1/attest/challenge" ? challenge : registration;
  };
}

// Builds the header the service should send, the Base64 of what FakePlatform::generateAssertion
// returns for SHA-256 of the body.
std::string assertionFor(const std::string& keyId, std::string_view body) {
  return base64Encode("assertion:" + keyId + ":" + crypto::hex(crypto::bytes(crypto::sha256(body))));
}

// Shared fixture state. The clock starts at 800000000, and output collects the service's
// diagnostic lines.
struct AttestTest : ::testing::Test {
  InMemoryKeyValueStore defaults;
  FakePlatform platform;
  CurlTransport transport;
  ManualClock clock{Date{800000000}};
  std::ostringstream output;

  // Each call builds a new service on the same store, platform and clock, so stored registration
  // state carries over between instances.
  AppAttestService service(const std::string& baseURL) {
    return AppAttestService(baseURL, defaults, platform, transport, clock, output);
  }
};

// Only the first call talks to the server, with one challenge and one register request. Later
// calls just sign their body, and the fake's deterministic assertions make a repeated body give
// identical headers.
TEST_F(AttestTest, RegistersOnceThenSignsEveryBody) {
  LoopbackServer server(backend());
  auto service = this->service(server.baseURL());

  const auto first = service.headers("body one");
  EXPECT_EQ(first, (std::map<std::string, std::string>{{"X-Quelvaris-Key-Id", "key-1"},
                                                      {"X-Quelvaris-Assertion", assertionFor("key-1", "body one")}}));
  const auto second = service.headers("body two");
  EXPECT_EQ(second.at("X-Quelvaris-Assertion"), assertionFor("key-1", "body two"));
  EXPECT_NE(first.at("X-Quelvaris-Assertion"), second.at("X-Quelvaris-Assertion"));
  EXPECT_EQ(service.headers("body one"), first);
  EXPECT_EQ(output.str(), "");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/v1/attest/challenge");
  // The challenge POST carries no body and therefore no Content-Type.
  EXPECT_TRUE(requests[0].body.empty());
  EXPECT_EQ(requests[0].header("Content-Type"), nullptr);
  EXPECT_EQ(*requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[1].target, "/api/v1/attest/register");
  EXPECT_EQ(*requests[1].header("Content-Type"), "application/json");
  const Json registration = json::parse(requests[1].body);
  EXPECT_EQ(registration.at("key_id"), "key-1");
  EXPECT_EQ(registration.at("challenge"), base64Encode(kChallenge));
  // The attestation is over the SHA-256 of the raw challenge bytes, not of their Base64 text.
  EXPECT_EQ(base64Decode(registration.at("attestation").get<std::string>()),
            "attestation:key-1:" + crypto::hex(crypto::bytes(crypto::sha256(kChallenge))));

  const auto keys = AppAttestService::registrationKeys(server.baseURL());
  EXPECT_EQ(defaults.string(keys.keyId), "key-1");
  EXPECT_EQ(defaults.boolean(keys.registered), true);
}

// The store key names embed sha256Hex of the exact URL string, so a trailing slash gives separate
// state, and the same URL always gives the same names.
TEST_F(AttestTest, EachBaseAddressHasItsOwnKeyState) {
  const auto plain = AppAttestService::registrationKeys("https://api.example");
  const auto slash = AppAttestService::registrationKeys("https://api.example/");
  EXPECT_NE(plain.keyId, slash.keyId);
  EXPECT_EQ(plain.keyId, "appAttestKeyId." + crypto::sha256Hex("https://api.example"));
  EXPECT_EQ(plain.registered, "appAttestRegistered." + crypto::sha256Hex("https://api.example"));
  EXPECT_EQ(plain.replacedAt, "appAttestReplacedAt." + crypto::sha256Hex("https://api.example"));
  EXPECT_EQ(AppAttestService::registrationKeys("https://api.example"), plain);
}

TEST_F(AttestTest, RegistrationFailuresPrintOneLineAndYieldNoHeaders) {
  struct Case {
    const char* what;
    ScriptedReply challenge;
    ScriptedReply registration;
    std::string line;
  };
  // Every failure line reads "<phase> failed: <error domain> code <n>; supported=<bool>;
  // error=<case or nil>".
  const std::string tail = "; supported=true; error=";
  // A bad challenge status or Base64 gives AppAttestError code 0 with the HTTP status, and
  // unparsable JSON gives JsonError with error=nil. The 200 and 302 rows show that any
  // registration status other than 201 gives code 1.
  const Case cases[] = {
      {"challenge 503", {503, ""}, {201, ""},
       "registration failed: quelvaris.AppAttestError code 0" + tail + "challengeFailed(503)"},
      {"challenge not Base64", {200, R"({"challenge":"%%%"})"}, {201, ""},
       "registration failed: quelvaris.AppAttestError code 0" + tail + "challengeFailed(200)"},
      {"challenge not JSON", {200, "challenge"}, {201, ""}, "registration failed: quelvaris.JsonError code 0" + tail + "nil"},
      {"challenge without its key", {200, "{}"}, {201, ""},
       "registration failed: quelvaris.JsonError code 0" + tail + "nil"},
      {"registration 200", challengeReply(), {200, ""},
       "registration failed: quelvaris.AppAttestError code 1" + tail + "registrationFailed(200)"},
      {"registration redirected", challengeReply(), {302, ""},
       "registration failed: quelvaris.AppAttestError code 1" + tail + "registrationFailed(302)"},
  };
  for (const auto& c : cases) {
    LoopbackServer server(backend(c.challenge, c.registration));
    const auto keys = AppAttestService::registrationKeys(server.baseURL());
    // A stale key id is planted first; each failed registration must clear it and store
    // registered=false.
    defaults.setString(keys.keyId, "stale");
    output.str("");
    EXPECT_TRUE(service(server.baseURL()).headers("body").empty()) << c.what;
    EXPECT_EQ(output.str(), "[quelvaris] App Attest " + c.line + "\n") << c.what;
    EXPECT_FALSE(defaults.string(keys.keyId).has_value()) << c.what;
    EXPECT_EQ(defaults.boolean(keys.registered), false) << c.what;
  }
  // The next call starts a registration from the beginning: there is no limit on registration attempts.
  LoopbackServer server(backend());
  EXPECT_FALSE(service(server.baseURL()).headers("body").empty());
}

// A failed generateKey or an unsupported platform ends registration before any request: nothing is
// written to the store and the server sees nothing.
TEST_F(AttestTest, FailuresBeforeTheChallengeChangeNothingStored) {
  LoopbackServer server(backend());
  const auto keys = AppAttestService::registrationKeys(server.baseURL());

  platform.failGenerate = true;
  EXPECT_TRUE(service(server.baseURL()).headers("body").empty());
  EXPECT_EQ(output.str(),
            "[quelvaris] App Attest registration failed: com.example.platform code 4; supported=true; error=nil\n");

  platform.supported = false;
  output.str("");
  EXPECT_TRUE(service(server.baseURL()).headers("body").empty());
  EXPECT_EQ(output.str(), "[quelvaris] App Attest registration failed: quelvaris.AppAttestError code 2; "
                          "supported=false; error=unsupported\n");
  EXPECT_FALSE(defaults.value(keys.keyId).has_value());
  EXPECT_FALSE(defaults.value(keys.registered).has_value());
  EXPECT_TRUE(server.requests().empty());

  // An address the transport policy refuses never reaches the network.
  platform.supported = true;
  platform.failGenerate = false;
  output.str("");
  EXPECT_TRUE(service("http://192.0.2.1").headers("body").empty());
  EXPECT_EQ(output.str(), "[quelvaris] App Attest registration failed: quelvaris.ServerOverridePolicy.TransportError "
                          "code 0; supported=true; error=nil\n");
}

// A failure is not remembered, so each call tries again and logs its own line.
TEST_F(AttestTest, TheLinuxPlatformIsUnsupported) {
  LoopbackServer server(backend());
  AppAttestService attest(server.baseURL(), defaults, UnsupportedAppAttestPlatform::shared(), transport, clock,
                          output);
  EXPECT_TRUE(attest.headers("body").empty());
  EXPECT_TRUE(attest.headers("body").empty());
  const std::string line = "[quelvaris] App Attest registration failed: quelvaris.AppAttestError code 2; "
                           "supported=false; error=unsupported\n";
  EXPECT_EQ(output.str(), line + line);
  EXPECT_TRUE(server.requests().empty());
}

// Timeline from t0. At t0 key-1 fails and is replaced by key-2, with replacedAt=t0. At
// t0+interval-1 key-2 fails and replacement is refused with code 3. At t0+interval it is replaced
// by key-3.
TEST_F(AttestTest, AFailingKeyIsReplacedOnceThenThrottled) {
  LoopbackServer server(backend());
  auto service = this->service(server.baseURL());
  const auto keys = AppAttestService::registrationKeys(server.baseURL());
  const std::string notice = "[quelvaris] App Attest assertion failed for the stored key; replacing it\n";
  ASSERT_EQ(service.headers("b").at("X-Quelvaris-Key-Id"), "key-1");

  platform.failingKeys = {"key-1"};
  EXPECT_EQ(service.headers("body"), (std::map<std::string, std::string>{
                                         {"X-Quelvaris-Key-Id", "key-2"},
                                         {"X-Quelvaris-Assertion", assertionFor("key-2", "body")}}));
  EXPECT_EQ(output.str(), notice);
  EXPECT_EQ(defaults.date(keys.replacedAt), clock.now());
  EXPECT_EQ(defaults.string(keys.keyId), "key-2");

  // The new key fails as well, less than a day later: the replacement is refused.
  platform.failingKeys = {"key-1", "key-2"};
  // One second short of the interval since the last replacement.
  clock.advance(AppAttestService::kReplacementInterval - 1);
  output.str("");
  EXPECT_TRUE(service.headers("body").empty());
  EXPECT_EQ(output.str(), notice +
                              "[quelvaris] App Attest assertion failed: quelvaris.AppAttestError code 3; "
                              "supported=true; error=keyReplacementThrottled\n");
  EXPECT_EQ(defaults.string(keys.keyId), "key-2");
  // The refused replacement generated no key.
  EXPECT_EQ(platform.generated(), 2);

  // A full day after the last replacement, the key is replaced again.
  clock.advance(1);
  EXPECT_EQ(service.headers("body").at("X-Quelvaris-Key-Id"), "key-3");

  // A replacement date in the future blocks replacement until a day after it.
  platform.failingKeys.insert("key-3");
  // replacedAt is set to now+3600, so replacement stays blocked until kReplacementInterval after
  // that date.
  defaults.setDate(keys.replacedAt, clock.now().addingSeconds(3600));
  clock.advance(AppAttestService::kReplacementInterval);
  EXPECT_TRUE(service.headers("body").empty());
  clock.advance(3600);
  EXPECT_EQ(service.headers("body").at("X-Quelvaris-Key-Id"), "key-4");
  // Anything but a date under the replacement key counts as no replacement yet.
  platform.failingKeys.insert("key-4");
  defaults.setString(keys.replacedAt, "yesterday");
  // A string under replacedAt is not a date, so it reads as no earlier replacement and key-4 is
  // replaced at once.
  EXPECT_EQ(service.headers("body").at("X-Quelvaris-Key-Id"), "key-5");
}

// Here the replacement key's registration gets a 500. The notice is followed by an
// assertion-failed line carrying registrationFailed(500), and no headers are returned.
TEST_F(AttestTest, AReplacementWhoseRegistrationFailsPrintsTheAssertionLine) {
  int registrations = 0;
  LoopbackServer server([&](const RecordedRequest& request) {
    if (request.target == "/api/v1/attest/challenge") return challengeReply();
    // Only the first registration succeeds; every later one gets 500.
    return ScriptedReply{++registrations == 1 ? 201 : 500, ""};
  });
  auto service = this->service(server.baseURL());
  ASSERT_FALSE(service.headers("b").empty());
  platform.failingKeys = {"key-1"};
  EXPECT_TRUE(service.headers("b").empty());
  EXPECT_EQ(output.str(), "[quelvaris] App Attest assertion failed for the stored key; replacing it\n"
                          "[quelvaris] App Attest assertion failed: quelvaris.AppAttestError code 1; "
                          "supported=true; error=registrationFailed(500)\n");
}

// Eight threads call a fresh service together; they must share one key generation and one
// challenge/register pair, while each still gets an assertion over its own body.
TEST_F(AttestTest, ConcurrentFirstCallersShareOneRegistration) {
  LoopbackServer server(backend());
  auto service = this->service(server.baseURL());
  constexpr int kCallers = 8;
  std::vector<std::map<std::string, std::string>> results(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&, i] { results[i] = service.headers("body " + std::to_string(i)); });
  for (auto& caller : callers) caller.join();

  EXPECT_EQ(platform.generated(), 1);
  EXPECT_EQ(server.requests().size(), 2u);
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_EQ(results[i].at("X-Quelvaris-Key-Id"), "key-1");
    EXPECT_EQ(results[i].at("X-Quelvaris-Assertion"), assertionFor("key-1", "body " + std::to_string(i)));
  }
}

// Four threads hit the failing key-1 at once; there is only one replacement, and all four get
// key-2.
TEST_F(AttestTest, ConcurrentCallersWithAFailingKeyReplaceItOnce) {
  LoopbackServer server(backend());
  auto service = this->service(server.baseURL());
  ASSERT_FALSE(service.headers("b").empty());
  platform.failingKeys = {"key-1"};
  std::vector<std::thread> callers;
  std::vector<std::map<std::string, std::string>> results(4);
  for (int i = 0; i < 4; ++i) callers.emplace_back([&, i] { results[i] = service.headers("body"); });
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(platform.generated(), 2);
  for (const auto& result : results) EXPECT_EQ(result.at("X-Quelvaris-Key-Id"), "key-2");
}

// Values survive into a new store on the same path, and the parent directories are created. The
// file is mode 0600, and typed getters return nullopt for a value of another type.
TEST(KeyValueStoreTest, TheFileStoreKeepsTypedValuesPrivately) {
  testing::TempDir dir;
  const auto path = dir / "config/quelvaris/defaults.json";
  {
    JsonFileKeyValueStore store(path);
    store.setString("text", "a/b");
    store.setBoolean("flag", true);
    store.setDate("when", Date{12.5});
    store.setString("gone", "x");
    store.remove("gone");
  }
  JsonFileKeyValueStore store(path);
  EXPECT_EQ(store.string("text"), "a/b");
  EXPECT_EQ(store.boolean("flag"), true);
  EXPECT_EQ(store.date("when"), Date{12.5});
  EXPECT_FALSE(store.value("gone").has_value());
  // A value of another type counts as absent.
  EXPECT_FALSE(store.date("text").has_value());
  EXPECT_FALSE(store.boolean("text").has_value());
  EXPECT_FALSE(store.string("flag").has_value());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A file that does not parse reads as an empty store.
  writeFileAtomically(path, "not json", 0600);
  EXPECT_FALSE(JsonFileKeyValueStore(path).value("text").has_value());
}

TEST(KeyValueStoreTest, AFileThatDoesNotReadIsKeptAsideBeforeTheFirstWrite) {
  struct Case {
    const char* what;
    std::string text;
  };
  // 600 nested arrays, which the store is expected to reject when reading.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  for (const auto& c : {
           Case{"cut short", R"({"appAttestKeyID":"key-1","monitoringEnabled":true)"},
           Case{"nested too deep", R"({"appAttestKeyID":"key-1","x":)" + deep + "}"},
           Case{"not an object", R"(["appAttestKeyID","key-1"])"},
           Case{"too large", R"({"appAttestKeyID":"key-1","pad":")" + std::string(1 << 20, 'x') + "\"}"},
       }) {
    testing::TempDir dir;
    const auto path = dir / "defaults.json";
    writeFileAtomically(path, c.text, 0600);
    JsonFileKeyValueStore store(path);
    EXPECT_FALSE(store.string("appAttestKeyID").has_value()) << c.what;
    // Reading alone keeps nothing aside: readers come far more often than writers, and change nothing.
    EXPECT_TRUE(testing::unreadableCopies(dir.path()).empty()) << c.what;
    // Two writes still produce only one copy: the unreadable original is set aside before the
    // first write, and only once.
    store.setBoolean("monitoringEnabled", false);
    store.setBoolean("monitoringEnabled", true);
    const auto copies = testing::unreadableCopies(dir.path());
    ASSERT_EQ(copies.size(), 1u) << c.what;
    // Reads up to 2 MiB, because the copy is over 1 MiB.
    EXPECT_EQ(readFile(copies[0], 2 << 20), c.text) << c.what;
    // The new file holds only what was set since opening; nothing from the unreadable file carries
    // over.
    EXPECT_EQ(readFile(path, 1 << 20), R"({"monitoringEnabled":true})") << c.what;
  }
  // A file no copy can be made of (a FIFO here, as another user's private file) is never replaced; the change
  // stays in memory, and is written once the file has gone.
  {
    testing::TempDir dir;
    const auto path = dir / "defaults.json";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    JsonFileKeyValueStore store(path);
    store.setString("appAttestKeyID", "key-1");
    EXPECT_TRUE(std::filesystem::is_fifo(path));
    EXPECT_EQ(store.string("appAttestKeyID"), "key-1");
    std::filesystem::remove(path);
    store.setBoolean("monitoringEnabled", false);
    // The change kept in memory while the FIFO blocked writing is saved together with the later
    // one.
    EXPECT_EQ(readFile(path, 1 << 20), R"({"appAttestKeyID":"key-1","monitoringEnabled":false})");
    EXPECT_TRUE(testing::unreadableCopies(dir.path()).empty());
  }
  // A missing file and a file that reads have nothing to keep.
  testing::TempDir dir;
  // Separate store instances: the second reads the first's file and adds to it, so there is
  // nothing to set aside.
  JsonFileKeyValueStore(dir / "defaults.json").setString("appAttestKeyID", "key-1");
  JsonFileKeyValueStore(dir / "defaults.json").setBoolean("monitoringEnabled", false);
  EXPECT_EQ(readFile(dir / "defaults.json", 1 << 20), R"({"appAttestKeyID":"key-1","monitoringEnabled":false})");
  EXPECT_TRUE(testing::unreadableCopies(dir.path()).empty());
}

// Text that is not UTF-8 has no JSON form, so the file could never hold it: whichever setter meets it, it stays out
// of memory, and the changes after it are saved.
TEST(KeyValueStoreTest, AValueThatCannotBeWrittenNeverEntersMemory) {
  // Both setters are called through member pointers. Only setValueOrThrow reports a value that
  // cannot be encoded, but neither lets it into memory.
  const struct {
    const char* name;
    void (JsonFileKeyValueStore::*set)(std::string_view, std::optional<Json>);
    bool throws;
  } setters[] = {
      {"setValueOrThrow", &JsonFileKeyValueStore::setValueOrThrow, true},
      {"setValue", &JsonFileKeyValueStore::setValue, false},
  };
  for (const auto& setter : setters) {
    testing::TempDir dir;
    const auto path = dir / "defaults.json";
    writeFileAtomically(path, R"({"monitoringEnabled":true})", 0600);
    JsonFileKeyValueStore store(path);
    bool threw = false;
    try {
      (store.*setter.set)("note", Json("caf\xe9"));
    } catch (const JsonError&) {
      threw = true;
    }
    EXPECT_EQ(threw, setter.throws) << setter.name;
    EXPECT_FALSE(store.value("note").has_value()) << setter.name;

    // After the refused value, ordinary changes still save; setting nullopt removes the key, which
    // leaves "{}".
    EXPECT_NO_THROW((store.*setter.set)("monitoringEnabled", Json(false))) << setter.name;
    EXPECT_EQ(store.boolean("monitoringEnabled"), false) << setter.name;
    EXPECT_EQ(readFile(path, 1024), R"({"monitoringEnabled":false})") << setter.name;
    EXPECT_NO_THROW((store.*setter.set)("monitoringEnabled", std::nullopt)) << setter.name;
    EXPECT_EQ(readFile(path, 1024), "{}") << setter.name;
    EXPECT_FALSE(store.value("monitoringEnabled").has_value()) << setter.name;
  }
}

// A caller told that the file does not hold its change finds the store as its file is: the change is not written
// later by some other change either.
TEST(KeyValueStoreTest, AChangeSetValueOrThrowCouldNotSaveStaysOutOfMemory) {
  // Neither a set nor a removal refused by setValueOrThrow enters memory.
  testing::TempDir dir;
  const auto path = dir / "defaults.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);  // no copy of it can be kept, so it may not be replaced
  JsonFileKeyValueStore store(path);
  EXPECT_THROW(store.setValueOrThrow("monitoringEnabled", Json(false)), std::runtime_error);
  EXPECT_FALSE(store.value("monitoringEnabled").has_value());
  EXPECT_THROW(store.setValueOrThrow("appAttestKeyID", std::nullopt), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_fifo(path));

  std::filesystem::remove(path);
  store.setValueOrThrow("appAttestKeyID", Json("key-1"));
  // Only appAttestKeyID is written, so the earlier refused monitoringEnabled change was never held
  // in memory.
  EXPECT_EQ(readFile(path, 1024), R"({"appAttestKeyID":"key-1"})");
}

}  // namespace
}  // namespace quelvaris
