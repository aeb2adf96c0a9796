/*
 * Tests for the discovery client, which turns a detected anomaly into a JSON request, posts it to
 * a lookup service, polls for an answer and reads assessments into diagnosis cards. The first
 * tests check the pure parts (encoding, status texts, assessment parsing, card building and
 * failure messages) without a network. The fixture-based tests run the client against a loopback
 * server that replays scripted replies and records every request, so each test can check both the
 * value returned and the exact bytes sent. They also show that each discover call is written to
 * the send log before anything is sent, while polls are never logged.
 */
#include "Escalation/DiscoveryClient.h"

#include <gtest/gtest.h>

#include "Foundation/Base64.h"
#include "Foundation/FileIO.h"
#include "Foundation/Json.h"
#include "Support/CommaLocale.h"
#include "Support/LoopbackServer.h"
#include "Support/TempDir.h"
#include "Transport/CurlTransport.h"

namespace quelvaris {
namespace {

using testing::CommaLocale;
using testing::LoopbackServer;
using testing::ScriptedReply;
using testing::TempDir;
using Assessment = DiscoveryClient::Assessment;
using DiscoveryError = DiscoveryClient::DiscoveryError;

// Builds an anomaly with a fixed kind, pid, name, curve and time; only the bundle ID, app version
// and install source vary, so tests can see which identity fields reach the encoded request.
Anomaly anomaly(std::optional<std::string> bundleID, std::optional<std::string> appVersion, InstallSource source) {
  Anomaly a;
  a.kind = Anomaly::Kind::energyWakeups;
  a.identity.pid = 77;
  a.identity.executableName = "helperd";
  a.identity.bundleID = std::move(bundleID);
  a.identity.appVersion = std::move(appVersion);
  a.identity.installSource = source;
  a.magnitudeCurve = {1, 2};
  a.detectedAt = Date{1000};
  return a;
}

// Encoded keys come out in alphabetical order, and absent optionals are left out rather than
// written as null; an install source of `other` is omitted the same way.
TEST(DiscoveryClientTest, EncodesOnlyNamesVersionsSourceAndKind) {
  EXPECT_EQ(DiscoveryClient::encode(
                DiscoveryClient::compose(anomaly(std::nullopt, std::nullopt, InstallSource::other), "6.1")),
            R"({"anomaly_type":"energy.wakeups","name":"helperd","os_version":"6.1","schema_version":"0.1.0"})");
  // The slash in the version is written as an escaped slash, so byte-for-byte comparisons must
  // expect that form.
  EXPECT_EQ(DiscoveryClient::encode(DiscoveryClient::compose(
                anomaly("org.example.helper", "2.0/beta", InstallSource::homebrew), "6.1")),
            R"({"anomaly_type":"energy.wakeups","app_version":"2.0\/beta","bundle_id":"org.example.helper",)"
            R"("install_source":"homebrew","name":"helperd","os_version":"6.1","schema_version":"0.1.0"})");
  // A composed request must survive encode, parse and fromJson unchanged, field for field.
  const auto request = DiscoveryClient::compose(anomaly("b", "v", InstallSource::npm), "26.1");
  EXPECT_EQ(DiscoveryClient::Request::fromJson(json::parse(DiscoveryClient::encode(request))), request);
  // This object lacks `schema_version`, and reading it must throw rather than fill in a default.
  EXPECT_THROW(DiscoveryClient::Request::fromJson(json::parse(R"({"name":"x","os_version":"1","anomaly_type":"y"})")),
               JsonError);
}

// Status texts match case-sensitively in both directions, but the response tests below show that
// an unknown text does not make a discover call fail.
TEST(DiscoveryClientTest, StatusTextsAreExactButResponsesNeverFailOnThem) {
  EXPECT_EQ(DiscoveryClient::statusFromRawValue("complete"), DiscoveryClient::Status::complete);
  EXPECT_EQ(DiscoveryClient::statusFromRawValue("unknown"), DiscoveryClient::Status::unknown);
  EXPECT_FALSE(DiscoveryClient::statusFromRawValue("Complete").has_value());
  EXPECT_EQ(DiscoveryClient::rawValue(DiscoveryClient::Status::researching), "researching");
}

// Optional assessment fields default to tier 3, no sources, source "quelvaris" and unverified, and
// with those defaults the assessment counts as sourced by Quelvaris.
TEST(DiscoveryClientTest, ReadsAssessmentsWithTheirDefaults) {
  const auto minimal = Assessment::fromJson(json::parse(R"({"what_it_is":"A helper","is_this_normal":"Often"})"));
  EXPECT_EQ(minimal.safetyTier, 3);
  EXPECT_TRUE(minimal.sources.empty());
  EXPECT_EQ(minimal.source, "quelvaris");
  EXPECT_FALSE(minimal.verified);
  EXPECT_TRUE(minimal.isSourcedByQuelvaris());
  // An explicit null reads the same as a missing key, so this parse must equal the minimal one.
  EXPECT_EQ(Assessment::fromJson(json::parse(
                R"({"what_it_is":"A helper","is_this_normal":"Often","safety_tier":null,"sources":null,"source":null})")),
            minimal);

  // Every field is set here, plus an unknown key that is ignored. A source URL is taken as plain
  // text even when it is not a URL, whereas `corpus_url` is checked (see the unreadable list).
  const auto full = Assessment::fromJson(json::parse(
      R"({"what_it_is":"w","why_hot":"h","is_this_normal":"n","suggested_action":"a","safety_tier":2,
          "sources":[{"url":"not a url","note":"n1"}],"source":"research","verified":false,"confidence":"high",
          "corpus_url":"https://corpus.example/x","safe_action":"s","extra":1})"));
  EXPECT_EQ(full, (Assessment{"w", "h", "n", "a", 2, {{"not a url", "n1"}}, "research", false, "high",
                              "https://corpus.example/x", "s"}));
  // A whole number written as a double is accepted as the integer tier, while 2.5 is rejected
  // below.
  EXPECT_EQ(Assessment::fromJson(json::parse(R"({"what_it_is":"w","is_this_normal":"n","safety_tier":2.0})"))
                .safetyTier,
            2);
  EXPECT_TRUE(full.isUnverifiedResearch());
  EXPECT_FALSE(full.isSourcedByQuelvaris());
  // The source comparison is case-sensitive, so "Research" is neither unverified research nor a
  // Quelvaris source.
  Assessment capital = full;
  capital.source = "Research";
  EXPECT_FALSE(capital.isUnverifiedResearch());
  EXPECT_FALSE(capital.isSourcedByQuelvaris());

  // Each text breaks one rule: a required field is missing, the tier is fractional, a source entry
  // lacks its note, `verified` is not a boolean, or `corpus_url` is not a URL.
  const char* unreadable[] = {
      R"({"is_this_normal":"n"})",
      R"({"what_it_is":"w"})",
      R"({"what_it_is":"w","is_this_normal":"n","safety_tier":2.5})",
      R"({"what_it_is":"w","is_this_normal":"n","sources":[{"url":"u"}]})",
      R"({"what_it_is":"w","is_this_normal":"n","verified":"yes"})",
      R"({"what_it_is":"w","is_this_normal":"n","corpus_url":"not a url"})",
  };
  for (const char* text : unreadable) EXPECT_THROW(Assessment::fromJson(json::parse(text)), JsonError) << text;
}

// Each case traces one path through card(). The "why" text joins whyHot and isThisNormal with a
// space, skipping empty parts and falling back to whatItIs when both are empty. In these cases a
// tier below 3 gives likely_abnormal and 3 or 4 gives uncertain, and verification adds the
// parenthetical to the note. A missing action becomes the informational text, but an empty action
// stays empty.
TEST(DiscoveryClientTest, MakesTheCardFromTheAssessment) {
  struct Case {
    std::optional<std::string> whyHot;
    std::string isThisNormal;
    std::int64_t tier;
    bool verified;
    std::optional<std::string> action;
    std::string why;
    std::string verdict;
    std::string note;
    std::string suggested;
  };
  const std::string informational = "No specific action \xE2\x80\x94 this is informational.";
  // The sources set on the assessment do not reach the card here; every expected card has an empty
  // source list.
  const Case cases[] = {
      {std::nullopt, "Usually quiet", 3, false, std::nullopt, "Usually quiet", "uncertain", "Sourced by Quelvaris.",
       informational},
      {"Indexing", "Usually quiet", 2, true, "Quit it", "Indexing Usually quiet", "likely_abnormal",
       "Sourced by Quelvaris (verified from community-reviewed sources).", "Quit it"},
      {"", "", 4, false, std::nullopt, "What it is", "uncertain", "Sourced by Quelvaris.", informational},
      {"Hot", "", -1, false, "", "Hot", "likely_abnormal", "Sourced by Quelvaris.", ""},
  };
  for (const auto& c : cases) {
    Assessment assessment;
    assessment.whatItIs = "What it is";
    assessment.whyHot = c.whyHot;
    assessment.isThisNormal = c.isThisNormal;
    assessment.safetyTier = c.tier;
    assessment.verified = c.verified;
    assessment.suggestedAction = c.action;
    assessment.sources = {{"u", "n"}};
    // The baseline sentence passes through unchanged as the card's third field.
    const DiagnosisCard card = assessment.card("Its baseline is 2% CPU.");
    EXPECT_EQ(card, DiagnosisCard("What it is", c.why, "Its baseline is 2% CPU.", c.suggested, c.tier, {},
                                  c.verdict, c.note, ""));
  }
}

// failureMessage maps any exception to user text. 401 and 403 share one message, 429 has its own,
// and every other status, including 0, becomes "Lookup failed (HTTP n)". Transport timeouts and
// connection failures get their own texts, and everything else falls back to the generic message.
TEST(DiscoveryClientTest, FailureMessages) {
  struct Case {
    std::function<void()> fail;
    std::string message;
  };
  const Case cases[] = {
      {[] { throw DiscoveryError::server(401); }, "The service couldn't verify this app"},
      {[] { throw DiscoveryError::server(403); }, "The service couldn't verify this app"},
      {[] { throw DiscoveryError::server(429); }, "Lookup rate limit reached \xE2\x80\x94 try again shortly"},
      {[] { throw DiscoveryError::server(0); }, "Lookup failed (HTTP 0)"},
      {[] { throw DiscoveryError::server(503); }, "Lookup failed (HTTP 503)"},
      {[] { throw DiscoveryError::timedOut(); }, "Lookup timed out"},
      {[] { throw HttpTransportError(HttpTransportError::Kind::timedOut, "t"); }, "Lookup timed out"},
      {[] { throw HttpTransportError(HttpTransportError::Kind::cannotConnect, "c"); },
       "Couldn't connect to the lookup service"},
      {[] { throw DiscoveryClient::ResponseError("r"); }, "Couldn't read the lookup response"},
      {[] { throw JsonError("cannot write JSON"); }, "Couldn't complete the lookup"},
      {[] { throw ServerOverridePolicy::TransportError(); }, "Couldn't complete the lookup"},
      {[] { throw std::system_error(std::make_error_code(std::errc::not_a_directory)); },
       "Couldn't complete the lookup"},
  };
  for (const auto& c : cases) {
    try {
      c.fail();
    } catch (const std::exception& error) {
      EXPECT_EQ(DiscoveryClient::failureMessage(error), c.message);
    }
  }
  // what() uses a different wording from failureMessage, so logs and UI text differ for the same
  // error.
  EXPECT_STREQ(DiscoveryError::server(418).what(), "Lookup returned HTTP 418");
  EXPECT_STREQ(DiscoveryError::timedOut().what(), "Lookup timed out");
}

// Each test gets a fresh temp folder, a send log inside it and a real curl transport. The
// request's bundle ID contains a slash, which tests use to check JSON escaping.
struct DiscoveryTest : ::testing::Test {
  TempDir dir;
  std::shared_ptr<SendLog> log = std::make_shared<SendLog>(dir / "sendlog");
  CurlTransport transport;
  DiscoveryClient::Request request =
      DiscoveryClient::compose(anomaly("org.example/helper", std::nullopt, InstallSource::docker), "6.1");

  DiscoveryClient client(const LoopbackServer& server) { return DiscoveryClient(server.baseURL(), log, nullptr, transport); }
};

// The server answers three discover calls in order. The second reply has an unrecognised status
// ("Complete") and an extra key; the third has null `discovery_id` and `assessment`. None of these
// make the call fail.
TEST_F(DiscoveryTest, SubmitsRecordsAndReadsTheAnswer) {
  LoopbackServer server(LoopbackServer::sequence({
      ScriptedReply{202, R"({"discovery_id":"d-1","status":"researching"})"},
      ScriptedReply{200, R"({"status":"Complete","assessment":{"what_it_is":"w","is_this_normal":"n"},"x":[]})"},
      ScriptedReply{200, R"({"status":"complete","discovery_id":null,"assessment":null})"},
  }));
  EXPECT_EQ(client(server).discover(request), (DiscoveryClient::Submission{"d-1", DiscoveryClient::Status::researching, {}}));
  // With the status text unrecognised, the expected submission reports researching and no
  // discovery ID, but it keeps the assessment that came with it.
  EXPECT_EQ(client(server).discover(request),
            (DiscoveryClient::Submission{std::nullopt, DiscoveryClient::Status::researching,
                                         Assessment::fromJson(json::parse(R"({"what_it_is":"w","is_this_normal":"n"})"))}));
  EXPECT_EQ(client(server).discover(request).status, DiscoveryClient::Status::complete);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/v1/discover");
  EXPECT_EQ(requests[0].body, DiscoveryClient::encode(request));
  EXPECT_NE(requests[0].body.find(R"(org.example\/helper)"), std::string::npos);
  EXPECT_EQ(*requests[0].header("Content-Type"), "application/json");
  // Header values are compared as given; their content is not interpreted here.
  EXPECT_EQ(*requests[0].header("X-Quelvaris-Key-Id"), "qzr-stubmarkers-wxy");
  EXPECT_EQ(*requests[0].header("X-Quelvaris-Assertion"), base64Encode("stubvaluequ"));
  // One log entry per discover call, recorded with the discovery flow and exactly the bytes that
  // went over the wire.
  ASSERT_EQ(log->all().size(), 3u);
  EXPECT_EQ(log->all()[0].flow, SendLog::Entry::Flow::discovery);
  EXPECT_EQ(log->all()[0].payload, requests[0].body);
}

// Replies are consumed in order. A 200 reply gives a result with or without an assessment, while a
// 202 reply to a poll is an error, even though 202 is accepted for a submission.
TEST_F(DiscoveryTest, PollsByIdAndMapsStatuses) {
  LoopbackServer server(LoopbackServer::sequence({
      ScriptedReply{200, R"({"status":"complete","assessment":{"what_it_is":"w","is_this_normal":"n","safety_tier":1}})"},
      ScriptedReply{200, R"({"status":"researching"})"},
      ScriptedReply{202, R"({"status":"researching"})"},
  }));
  // The ID holds a space, a slash, and query, fragment and percent characters, to show which bytes
  // the path escapes.
  const auto result = client(server).poll("d 1/2?#%");
  EXPECT_EQ(result.status, DiscoveryClient::Status::complete);
  ASSERT_TRUE(result.assessment.has_value());
  EXPECT_EQ(result.assessment->safetyTier, 1);
  EXPECT_EQ(client(server).poll("abc"), (DiscoveryClient::PollResult{DiscoveryClient::Status::researching, {}}));
  try {
    client(server).poll("abc");
    ADD_FAILURE();
  } catch (const DiscoveryError& error) {
    EXPECT_EQ(error, DiscoveryError::server(202));
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  // Space, ?, # and % are percent-encoded with uppercase hex, while the slash is left as is.
  EXPECT_EQ(requests[0].target, "/api/v1/discover/d%201/2%3F%23%25");
  EXPECT_TRUE(requests[0].body.empty());
  // Polls carry no attestation headers.
  EXPECT_EQ(requests[0].header("X-Quelvaris-Key-Id"), nullptr);
  // Polls are not recorded in the send log; only submissions are.
  EXPECT_TRUE(log->all().empty());
}

// The locale switch checks that escaping does not depend on the C library's notion of letters,
// which changes with the locale. The test skips when the machine lacks such a locale.
TEST_F(DiscoveryTest, PollPathsEscapeEveryByteOutsideASCIIWhateverTheLocale) {
  CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << locale.whyUnavailable();
  LoopbackServer server(LoopbackServer::sequence({ScriptedReply{200, R"({"status":"researching"})"}}));
  // Byte 0xE4 is a letter (a with diaeresis) in this single-byte locale; a path takes it only percent-encoded.
  client(server).poll("d\xe4\xc3\xa9");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Every byte at or above 0x80 is escaped as uppercase hex, whether it belongs to a UTF-8
  // sequence or not.
  EXPECT_EQ(requests[0].target, "/api/v1/discover/d%E4%C3%A9");
}

// Each server reply must end discover with an exception whose failureMessage matches. Statuses
// other than 200 and 202 fail with their code or their special text, and a 200 body fails when its
// status is not a string, is missing, or when the assessment is unreadable.
TEST_F(DiscoveryTest, FailuresReachTheCallerWithTheirMessages) {
  struct Case {
    ScriptedReply reply;
    std::string message;
  };
  const Case cases[] = {
      {{201, R"({"status":"complete"})"}, "Lookup failed (HTTP 201)"},
      {{401, ""}, "The service couldn't verify this app"},
      {{429, ""}, "Lookup rate limit reached \xE2\x80\x94 try again shortly"},
      {{302, ""}, "Lookup failed (HTTP 302)"},
      {{200, R"({"status":7})"}, "Couldn't read the lookup response"},
      {{200, R"({})"}, "Couldn't read the lookup response"},
      {{200, R"({"status":"complete","assessment":{"what_it_is":"w","is_this_normal":"n","corpus_url":"a b"}})"},
       "Couldn't read the lookup response"},
  };
  for (const auto& c : cases) {
    // The server repeats one reply, so each case needs only one request.
    LoopbackServer server(LoopbackServer::always(c.reply));
    try {
      client(server).discover(request);
      ADD_FAILURE() << c.message;
    } catch (const std::exception& error) {
      EXPECT_EQ(DiscoveryClient::failureMessage(error), c.message);
    }
  }
}

// The send log is placed under a path whose parent is a regular file, so recording must fail. The
// test checks that discover stops before the network.
TEST_F(DiscoveryTest, NothingIsSentWhenTheSendLogCannotRecord) {
  LoopbackServer server;
  // Writing a file named "blocked" means the later "blocked/log" folder cannot be created.
  writeFileAtomically(dir / "blocked", "x");
  const DiscoveryClient blocked(server.baseURL(), std::make_shared<SendLog>(dir / "blocked/log"), nullptr, transport);
  try {
    blocked.discover(request);
    ADD_FAILURE();
  } catch (const std::exception& error) {
    EXPECT_EQ(DiscoveryClient::failureMessage(error), "Couldn't complete the lookup");
  }
  // An empty request list proves the log write comes before the send.
  EXPECT_TRUE(server.requests().empty());
}

// When a provider is given, its header map replaces the client's own headers, and an empty map
// means no attestation headers at all. Provider headers may also override standard ones such as
// Accept.
TEST_F(DiscoveryTest, AProviderSuppliesTheHeadersOrNone) {
  struct Provider final : AttestationProviding {
    std::map<std::string, std::string> result;
    std::map<std::string, std::string> headers(std::string_view) override { return result; }
  };
  LoopbackServer server(LoopbackServer::always(ScriptedReply{200, R"({"status":"unknown"})"}));
  auto provider = std::make_shared<Provider>();
  // Accept is overridden here to show that provider headers win over the client's defaults.
  provider->result = {{"X-Quelvaris-Key-Id", "real"}, {"Accept", "text/plain"}};
  EXPECT_EQ(DiscoveryClient(server.baseURL(), log, provider, transport).discover(request).status,
            DiscoveryClient::Status::unknown);
  provider->result = {};
  DiscoveryClient(server.baseURL(), log, provider, transport).discover(request);
  const auto requests = server.requests();
  EXPECT_EQ(*requests[0].header("X-Quelvaris-Key-Id"), "real");
  EXPECT_EQ(*requests[0].header("Accept"), "text/plain");
  // The second call used the empty map, so no key header was sent.
  EXPECT_EQ(requests[1].header("X-Quelvaris-Key-Id"), nullptr);
}

}  // namespace
}  // namespace quelvaris
