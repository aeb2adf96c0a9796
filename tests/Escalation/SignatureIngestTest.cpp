/*
 * Checks how an anomaly becomes an anonymised signature payload and how that payload reaches the
 * server. compose() builds the payload from an Anomaly plus an environment, encode() turns it into
 * the wire body, and fromJson() reads it back. IngestClient then records that same body in a
 * SendLog and posts it through CurlTransport to a LoopbackServer that answers with scripted
 * replies. The IngestClient tests depend on the order record, attest, post: a failure at any step
 * must stop the later ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Escalation/IngestClient.h"
#include "Escalation/SignatureComposer.h"
#include "Foundation/Base64.h"
#include "Foundation/FileIO.h"
#include "Foundation/Json.h"
#include "Support/LoopbackServer.h"
#include "Support/TempDir.h"
#include "Transport/CurlTransport.h"

namespace quelvaris {
namespace {

using testing::LoopbackServer;
using testing::ScriptedReply;
using testing::TempDir;

// Fixed environment, so the expected JSON does not depend on the host; the first value is emitted
// as os_version and the second as hardware_class.
const AnomalySignaturePayload::Environment kMachine{"6.1", "thinkpad x1"};

// Every optional field is filled. pid, startAbsTime and drivingMetric never show up in the encoded
// payload, which is how the anonymising is checked. detectedAt is a tenth of a second before an
// hour boundary, so truncation to the hour is visible.
Anomaly anomaly() {
  Anomaly a;
  a.kind = Anomaly::Kind::rssLeak;
  a.identity.pid = 4242;
  a.identity.startAbsTime = 99;
  a.identity.executableName = "Safari";
  a.identity.bundleID = "com.apple/Safari";
  a.identity.appVersion = "17.1";
  a.identity.installSource = InstallSource::userApplication;
  // Encoded as 90: the window is truncated toward zero, not rounded.
  a.windowSeconds = 90.9;
  // The whole number 2 is written as 2.0, so curve values always keep a fractional part on the
  // wire.
  a.magnitudeCurve = {1.5, 2, 0.1};
  a.baselineValue = 1.25;
  a.detectedAt = Date::fromUnixSeconds(1781693999.9);  // 2026-06-17 10:59:59.9 UTC
  a.drivingMetric = "resident_bytes";
  return a;
}

// Same anomaly with every optional dropped. The encoded form then leaves out baseline_value,
// bundle_id and app_version, and without a bundle ID the process kind becomes system_daemon.
Anomaly bare() {
  Anomaly a = anomaly();
  a.identity.bundleID.reset();
  a.identity.appVersion.reset();
  a.identity.installSource = InstallSource::other;
  a.baselineValue.reset();
  a.magnitudeCurve.clear();
  a.windowSeconds = 0.4;
  return a;
}

// Keys are sorted at every nesting level, and the slash in the bundle ID is escaped as \/.
TEST(SignatureComposerTest, EncodesTheAnonymisedPayloadWithSortedKeysAndEscapedSlashes) {
  EXPECT_EQ(SignatureComposer::encode(SignatureComposer::compose(anomaly(), kMachine)),
            R"({"anomaly":{"baseline_value":1.25,"magnitude_curve":[1.5,2.0,0.1],"type":"rss_leak",)"
            R"("window_seconds":90},"environment":{"hardware_class":"thinkpad x1","os_version":"6.1"},)"
            R"("observed_at":"2026-06-17T10:00:00Z","platform":"macos","process":{"app_version":"17.1",)"
            R"("bundle_id":"com.apple\/Safari","executable_name":"Safari","install_source":"user_application",)"
            R"("kind":"app"},"schema_version":"0.1.0"})");
  // An empty curve is still written as [], while absent optionals are left out entirely.
  EXPECT_EQ(SignatureComposer::encode(SignatureComposer::compose(bare(), kMachine)),
            R"({"anomaly":{"magnitude_curve":[],"type":"rss_leak","window_seconds":0},)"
            R"("environment":{"hardware_class":"thinkpad x1","os_version":"6.1"},)"
            R"("observed_at":"2026-06-17T10:00:00Z","platform":"macos",)"
            R"("process":{"executable_name":"Safari","install_source":"other","kind":"system_daemon"},)"
            R"("schema_version":"0.1.0"})");
}

// Kind depends only on whether a bundle ID is present, so an empty string still counts as an app.
// Windows truncate toward zero (-2.7 gives -2). The hour is floored, so -0.5 seconds lands in the
// hour before the epoch.
TEST(SignatureComposerTest, MapsKindWindowAndHour) {
  struct Case {
    std::optional<std::string> bundleID;
    double window;
    double unixSeconds;
    const char* kind;
    std::int64_t windowSeconds;
    const char* observedAt;
  };
  // The last two rows sit at the int64 edges: -2^63 is exactly representable and accepted, and
  // 9223372036854774784 is the largest double below 2^63.
  const Case cases[] = {
      {"com.example.app", 90.9, 1781694000, "app", 90, "2026-06-17T11:00:00Z"},
      {"", -2.7, 1781693999.9, "app", -2, "2026-06-17T10:00:00Z"},
      {std::nullopt, 0.4, -0.5, "system_daemon", 0, "1969-12-31T23:00:00Z"},
      {"", -9223372036854775808.0, 0, "app", std::numeric_limits<std::int64_t>::min(), "1970-01-01T00:00:00Z"},
      {"", 9223372036854774784.0, 0, "app", 9223372036854774784, "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    Anomaly a = anomaly();
    a.identity.bundleID = c.bundleID;
    a.windowSeconds = c.window;
    a.detectedAt = Date::fromUnixSeconds(c.unixSeconds);
    const auto payload = SignatureComposer::compose(a, kMachine);
    EXPECT_EQ(payload.process.kind, c.kind);
    EXPECT_EQ(payload.anomaly.windowSeconds, c.windowSeconds);
    EXPECT_EQ(payload.observedAt, c.observedAt);
  }
  // Windows that cannot become an int64 make compose() itself throw: NaN, 1e19, exactly 2^63, the
  // next double below -2^63, and negative infinity.
  for (double window : {std::nan(""), 1e19, 9223372036854775808.0, -9223372036854777856.0,
                        -std::numeric_limits<double>::infinity()}) {
    Anomaly a = anomaly();
    a.windowSeconds = window;
    EXPECT_THROW(SignatureComposer::compose(a, kMachine), JsonError) << window;
  }
  // A NaN in the curve gets through compose() and fails only in encode().
  Anomaly nonFinite = anomaly();
  nonFinite.magnitudeCurve.push_back(std::nan(""));
  EXPECT_THROW(SignatureComposer::encode(SignatureComposer::compose(nonFinite, kMachine)), JsonError);
}

// Round trip through the wire form, including the escaped slash. fromJson() rejects a missing
// required key and a non-integer window_seconds.
TEST(SignatureComposerTest, PayloadReadsBackFromItsWireForm) {
  const auto payload = SignatureComposer::compose(anomaly(), kMachine);
  const auto read = AnomalySignaturePayload::fromJson(json::parse(SignatureComposer::encode(payload)));
  EXPECT_EQ(read.process.bundleID, "com.apple/Safari");
  EXPECT_EQ(read.anomaly.magnitudeCurve, (std::vector<double>{1.5, 2, 0.1}));
  EXPECT_EQ(read.anomaly.baselineValue, 1.25);
  EXPECT_EQ(read.environment.hardwareClass, "thinkpad x1");
  Json missing = payload.toJson();
  missing["environment"].erase("os_version");
  EXPECT_THROW(AnomalySignaturePayload::fromJson(missing), JsonError);
  Json wrongType = payload.toJson();
  wrongType["anomaly"]["window_seconds"] = 1.5;
  EXPECT_THROW(AnomalySignaturePayload::fromJson(wrongType), JsonError);
}

// hardwareClass() looks only under the given root. With no files it returns "unknown". The DMI
// product name wins over the device-tree model when it has content. The text is lowercased
// (including a non-ASCII capital), trailing NULs and newlines are stripped, and an invalid byte
// becomes the Unicode replacement character.
TEST(SignatureComposerTest, ReadsTheMachineDescription) {
  TempDir root;
  EXPECT_EQ(SignatureComposer::hardwareClass(root.path()), "unknown");
  // The explicit length keeps the trailing NUL in the file, which the device-tree file ends with.
  writeFileAtomically(root / "proc/device-tree/model", std::string("Raspberry Pi 4 Model B\0", 23));
  EXPECT_EQ(SignatureComposer::hardwareClass(root.path()), "raspberry pi 4 model b");
  writeFileAtomically(root / "sys/class/dmi/id/product_name", "ThinkPad X1 Carbon \xC3\x89" "DITION\xff\n");
  EXPECT_EQ(SignatureComposer::hardwareClass(root.path()), "thinkpad x1 carbon \xC3\xA9" "dition\xEF\xBF\xBD");
  // A product name that is only a newline counts as empty and falls back to the device-tree model.
  writeFileAtomically(root / "sys/class/dmi/id/product_name", "\n");
  EXPECT_EQ(SignatureComposer::hardwareClass(root.path()), "raspberry pi 4 model b");

  struct Case {
    const char* release;
    const char* version;
  };
  // osVersion() keeps only the numeric major and minor parts: leading zeros are dropped, a missing
  // minor becomes 0, and text with no number yields 0.0.
  const Case cases[] = {{"6.1.0-18-amd64", "6.1"}, {"6.18.44-fc-v2633", "6.18"}, {"5.4", "5.4"},
                        {"7", "7.0"},              {"06.010", "6.10"},          {"weird", "0.0"}};
  for (const auto& c : cases) EXPECT_EQ(SignatureComposer::osVersion(c.release), c.version) << c.release;
  // Without an explicit environment, compose() takes the OS version from the running machine.
  EXPECT_EQ(SignatureComposer::compose(anomaly()).environment.osVersion, SignatureComposer::osVersion());
}

// Each test gets a fresh temporary directory with its own send log.
struct IngestTest : ::testing::Test {
  TempDir dir;
  std::shared_ptr<SendLog> log = std::make_shared<SendLog>(dir / "sendlog");
  CurlTransport transport;
};

// Test provider that returns the same headers for every body and keeps each body it was asked to
// attest, so a test can check that the exact posted bytes were signed.
class FixedAttestation final : public AttestationProviding {
 public:
  explicit FixedAttestation(std::map<std::string, std::string> headers) : headers_(std::move(headers)) {}
  std::map<std::string, std::string> headers(std::string_view body) override {
    bodies.emplace_back(body);
    return headers_;
  }
  std::vector<std::string> bodies;

 private:
  std::map<std::string, std::string> headers_;
};

// send() returns whatever status the server gives, including 5xx, redirects and 4xx, without
// following or throwing, and it ignores a reply body that is not JSON. The API path is appended
// after any prefix already in the base URL.
TEST_F(IngestTest, RecordsThenPostsTheExactBodyAndReturnsTheStatus) {
  for (int status : {202, 503, 302, 400}) {
    LoopbackServer server(LoopbackServer::always(ScriptedReply{status, "not json"}));
    const IngestClient client(server.baseURL() + "/prefix", log, nullptr, transport);
    EXPECT_EQ(client.send(anomaly()), status);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/prefix/api/v1/ingest");
    EXPECT_EQ(*requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(*requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].body, SignatureComposer::encode(SignatureComposer::compose(anomaly())));
    EXPECT_EQ(log->all().back().payload, requests[0].body);
    EXPECT_EQ(log->all().back().flow, SendLog::Entry::Flow::signature);
    // Without a provider: the development pair, the same for every body.
    EXPECT_EQ(*requests[0].header("X-Quelvaris-Key-Id"), "qzr-stubmarkers-wxy");
    EXPECT_EQ(*requests[0].header("X-Quelvaris-Assertion"), base64Encode("stubvaluequ"));
  }
}

// A provider's headers replace the development pair. A provider that returns no headers leads to
// neither header being sent; the development pair is not used as a fallback.
TEST_F(IngestTest, SetsTheProvidersHeadersOrNone) {
  LoopbackServer server(LoopbackServer::always(ScriptedReply{201, ""}));
  auto attestation = std::make_shared<FixedAttestation>(
      std::map<std::string, std::string>{{"X-Quelvaris-Key-Id", "k"}, {"X-Quelvaris-Assertion", "YQ=="}});
  EXPECT_EQ(IngestClient(server.baseURL(), log, attestation, transport).send(anomaly()), 201);
  auto none = std::make_shared<FixedAttestation>(std::map<std::string, std::string>{});
  EXPECT_EQ(IngestClient(server.baseURL(), log, none, transport).send(anomaly()), 201);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(*requests[0].header("X-Quelvaris-Key-Id"), "k");
  EXPECT_EQ(attestation->bodies, std::vector<std::string>{requests[0].body});
  EXPECT_EQ(requests[1].header("X-Quelvaris-Key-Id"), nullptr);
  EXPECT_EQ(requests[1].header("X-Quelvaris-Assertion"), nullptr);
}

// Nothing reaches the server unless both the body and its log record were produced.
TEST_F(IngestTest, NothingIsSentWhenTheBodyOrItsRecordFails) {
  LoopbackServer server;
  Anomaly withNaN = anomaly();
  withNaN.magnitudeCurve.push_back(std::nan(""));
  // Encoding fails before anything is written, so the log stays empty.
  EXPECT_THROW(IngestClient(server.baseURL(), log, nullptr, transport).send(withNaN), JsonError);
  EXPECT_TRUE(log->all().empty());

  // A regular file named "blocked" stands where the log's parent directory should be, so writing
  // the record fails with system_error and no request goes out.
  writeFileAtomically(dir / "blocked", "x");
  const auto blockedLog = std::make_shared<SendLog>(dir / "blocked/sendlog");
  EXPECT_THROW(IngestClient(server.baseURL(), blockedLog, nullptr, transport).send(anomaly()), std::system_error);
  EXPECT_TRUE(server.requests().empty());

  // An insecure address is recorded but never contacted.
  EXPECT_THROW(IngestClient("http://192.0.2.1", log, nullptr, transport).send(anomaly()),
               ServerOverridePolicy::TransportError);
  // The one entry is the insecure-address attempt, which shows the record is written before the
  // transport policy refuses the address.
  EXPECT_EQ(log->all().size(), 1u);
}

}  // namespace
}  // namespace quelvaris
