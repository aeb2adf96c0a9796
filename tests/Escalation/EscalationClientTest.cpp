/*
 * Tests for the escalation client, which records a triage payload in a send log, posts it with a
 * bearer token and idempotency key, and then polls the triage ID until a result arrives or the
 * attempt budget runs out. Outcomes are flattened by outcomeOf into a value, an EscalationError or
 * a short label for other exception kinds, so table-driven cases can compare them directly. A
 * loopback server checks what reaches the network, a recording transport stands in where no HTTP
 * is wanted, and injected sleepers record or cut short the pauses between polls. Several tests
 * show the order of steps in a submission: URL policy check, then send-log write, then send.
 */
#include "Escalation/EscalationClient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <variant>

#include "Foundation/Base64.h"
#include "Foundation/CancellationError.h"
#include "Foundation/FileIO.h"
#include "Foundation/Json.h"
#include "Support/LoopbackServer.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::ScriptedReply;
using Kind = EscalationError::Kind;

// The fixed key lets tests expect the exact Idempotency-Key header, which is sent in uppercase.
const UUID kKey = *UUID::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");

// The summary ends with non-ASCII bytes and a slash, so the byte-for-byte body comparison also
// covers encoding of those characters.
TriagePayload samplePayload() {
  TriagePayload payload;
  payload.bundleID = "node";
  payload.appVersion = "unknown";
  payload.osVersion = "6.1";
  payload.anomalyType = "sustained_cpu";
  payload.installSource = "homebrew";
  payload.summary = "sustained_cpu anomaly in node. Runs as the user's account; installed via Homebrew. \xc3\xa9/";
  payload.metricCurves.cpuPercent = std::vector<double>{120.5, 99};
  return payload;
}

// What a call ended with: a value, an EscalationError, or another exception by its kind.
template <class Call>
std::variant<std::int64_t, EscalationError, std::string> outcomeOf(Call call) {
  // Catch order matters only for overlapping hierarchies; EscalationError is caught first so its
  // kind and status stay comparable, and the others collapse to labels.
  try {
    return call();
  } catch (const EscalationError& error) {
    return error;
  } catch (const JsonError&) {
    return std::string("json");
  } catch (const CancellationError&) {
    return std::string("cancelled");
  } catch (const ServerOverridePolicy::TransportError&) {
    return std::string("insecureURL");
  } catch (const HttpTransportError&) {
    return std::string("transport");
  }
}

// Answers every request with a response that is not HTTP, and records what it was asked.
class NonHttpTransport final : public HttpTransport {
 public:
  // Each request is kept for later checks, and the reply has a JSON body but no HTTP status, which
  // the client must treat as status 0.
  HttpReply send(const HttpRequest& request, std::stop_token) override {
    sent.push_back(request);
    return HttpReply{"{\"id\":1,\"status\":\"complete\",\"result\":{}}", std::nullopt};
  }
  std::vector<HttpRequest> sent;
};

class Fixture : public ::testing::Test {
 protected:
  // The shared transport is the default, while tests that must not touch the network pass their
  // own.
  EscalationClient clientFor(const std::string& baseURL, HttpTransport& transport =
                                                              ServerOverridePolicy::sharedTransport()) {
    return EscalationClient(baseURL, "tok-123", log, transport, sleeper);
  }
  // Reads the on-disk log folder; a missing folder yields an empty list, which tests use to show
  // nothing was written.
  std::vector<fs::path> logFiles() const {
    std::vector<fs::path> files;
    if (!fs::exists(logFolder)) return files;
    for (const auto& item : fs::directory_iterator(logFolder)) files.push_back(item.path());
    return files;
  }

  testing::TempDir temp;
  fs::path logFolder = temp / "send-log";
  // The log points at a folder that does not exist yet, so a test can check whether a call created
  // it.
  std::shared_ptr<SendLog> log = std::make_shared<SendLog>(logFolder);
  ManualSleeper sleeper;
};

using EscalationClientTest = Fixture;

TEST_F(EscalationClientTest, SubmissionIsRecordedThenSentByteForByte) {
  LoopbackServer server(LoopbackServer::always(ScriptedReply{202, "{\"id\":42,\"eta\":\"soon\"}"}));
  // The trailing slash on the prefix must not double up when the API path is appended.
  auto client = clientFor(server.baseURL() + "/prefix/");
  EXPECT_EQ(client.escalate(samplePayload(), kKey), EscalationClient::Accepted{42});

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/prefix/api/v1/triage");
  EXPECT_EQ(sent.body, samplePayload().encoded());
  EXPECT_EQ(*sent.header("Idempotency-Key"), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
  EXPECT_EQ(*sent.header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(*sent.header("Accept"), "application/json");
  EXPECT_EQ(*sent.header("Content-Type"), "application/json");

  auto files = logFiles();
  ASSERT_EQ(files.size(), 1u);
  // The on-disk entry is read back (capped at 1 MiB) to show the file itself holds the flow name
  // and the base64 payload.
  Json entry = json::parse(readFile(files[0], 1 << 20));
  EXPECT_EQ(entry["flow"], "triage");
  // The decoded payload must equal exactly what the server received, so the log shows the true
  // bytes sent.
  EXPECT_EQ(base64Decode(entry["payload"].get<std::string>()), sent.body);
  ASSERT_EQ(log->all().size(), 1u);
  EXPECT_EQ(log->all()[0].payload, sent.body);
}

TEST_F(EscalationClientTest, SubmissionAnswersMapToAcceptanceOrErrors) {
  struct Case {
    int status;
    const char* body;
    std::variant<std::int64_t, EscalationError, std::string> expected;
  };
  // Only 202 is an acceptance. A numeric id is truncated toward zero (42.9 gives 42, -7.9 gives
  // -7) and must fit in int64, while integers are kept exact past 2^53. Any other id shape gives
  // server(202), and a body that is not a JSON object gives a JSON error. Among error statuses,
  // 401, 402 and 410 have their own kinds, and 404 is a plain server error when submitting.
  const Case cases[] = {
      {202, R"({"id":42})", std::int64_t{42}},
      {202, R"({"id":42.9})", std::int64_t{42}},
      {202, R"({"id":-7.9})", std::int64_t{-7}},
      {202, R"({"id":4.2e1})", std::int64_t{42}},
      // Integers are exact, also beyond the 53 bits a double holds.
      {202, R"({"id":9007199254740993})", std::int64_t{9007199254740993}},
      {202, R"({"id":9223372036854775807})", std::int64_t{9223372036854775807}},
      {202, R"({"id":-9223372036854775808})", std::numeric_limits<std::int64_t>::min()},
      {202, R"({"id":9223372036854775808})", EscalationError::server(202)},
      {202, R"({"id":1e19})", EscalationError::server(202)},
      {202, R"({"id":-1e300})", EscalationError::server(202)},
      {202, R"({"id":"42"})", EscalationError::server(202)},
      {202, R"({"id":true})", EscalationError::server(202)},
      {202, R"({"id":null})", EscalationError::server(202)},
      {202, R"({"id":[1]})", EscalationError::server(202)},
      {202, R"({})", EscalationError::server(202)},
      {202, "", std::string("json")},
      {202, "[42]", std::string("json")},
      {202, "{\"id\":42", std::string("json")},
      {200, R"({"id":1})", EscalationError::server(200)},
      {201, R"({"id":1})", EscalationError::server(201)},
      {302, "", EscalationError::server(302)},
      {401, "", EscalationError(Kind::unauthorized)},
      {402, "", EscalationError(Kind::insufficientBalance)},
      {404, "", EscalationError::server(404)},
      {410, "", EscalationError(Kind::requestRemoved)},
      {500, R"({"id":1})", EscalationError::server(500)},
  };
  // The server is rebuilt per case so each client sees only its scripted reply.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    LoopbackServer server(LoopbackServer::always(ScriptedReply{c.status, c.body}));
    auto client = clientFor(server.baseURL());
    auto outcome = outcomeOf([&] { return client.escalate(samplePayload(), kKey).id; });
    EXPECT_EQ(outcome, c.expected);
  }
}

// A 302 pointing at a second server must be reported as an unexpected status.
TEST_F(EscalationClientTest, ARedirectIsAnUnexpectedStatusAndIsNotFollowed) {
  LoopbackServer elsewhere(LoopbackServer::always(ScriptedReply{202, R"({"id":1})"}));
  LoopbackServer server(LoopbackServer::always(
      ScriptedReply{302, "", "text/plain", {{"Location", elsewhere.baseURL() + "/api/v1/triage"}}}));
  auto client = clientFor(server.baseURL());
  EXPECT_EQ(outcomeOf([&] { return client.escalate(samplePayload(), kKey).id; }),
            (std::variant<std::int64_t, EscalationError, std::string>(EscalationError::server(302))));
  // The second server saw nothing, proving the redirect was not followed.
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(EscalationClientTest, AnInsecureBaseURLStopsBeforeTheSendLog) {
  NonHttpTransport transport;
  // Each base breaks the policy in a different way: plain HTTP to a non-loopback address, another
  // scheme, embedded credentials, or text that is not a URL.
  for (const char* base : {"http://192.0.2.10", "ftp://localhost", "https://user:pw@example.com", "not a url"}) {
    SCOPED_TRACE(base);
    auto client = clientFor(base, transport);
    EXPECT_EQ(outcomeOf([&] { return client.escalate(samplePayload(), kKey).id; }),
              (std::variant<std::int64_t, EscalationError, std::string>(EscalationError(Kind::insecureTransport))));
    EXPECT_EQ(outcomeOf([&] { return client.awaitResult(1, 3, 2).actionSafetyTier.value_or(0); }),
              (std::variant<std::int64_t, EscalationError, std::string>(EscalationError(Kind::insecureTransport))));
  }
  EXPECT_TRUE(transport.sent.empty());
  EXPECT_TRUE(log->all().empty());
  // The folder was never created, so the policy check happens before the send log is touched.
  EXPECT_FALSE(fs::exists(logFolder));
}

TEST_F(EscalationClientTest, AFailedSendLogWriteSendsNothing) {
  // A regular file at the log folder path makes the folder write fail.
  writeFileAtomically(logFolder, "a file where the folder should be");
  LoopbackServer server(LoopbackServer::always(ScriptedReply{202, R"({"id":1})"}));
  auto client = clientFor(server.baseURL());
  EXPECT_THROW(client.escalate(samplePayload(), kKey), std::system_error);
  EXPECT_TRUE(server.requests().empty());
  // The write failure surfaces as std::system_error and nothing is sent, yet the in-memory log
  // still reports one entry.
  EXPECT_EQ(log->all().size(), 1u);
}

// Both submission and polling treat a reply with no HTTP status as server(0). Polling does not
// retry on it, so the transport sees one request per call.
TEST_F(EscalationClientTest, AnAnswerThatIsNotHttpCountsAsStatusZero) {
  NonHttpTransport transport;
  auto client = clientFor("https://backend.example", transport);
  using Result = std::variant<std::int64_t, EscalationError, std::string>;
  EXPECT_EQ(outcomeOf([&] { return client.escalate(samplePayload(), kKey).id; }), Result(EscalationError::server(0)));
  // The trailing 1 is the pause length; it is never used, because the first answer ends the call.
  EXPECT_EQ(outcomeOf([&] { return client.awaitResult(5, 3, 1).actionSafetyTier.value_or(0); }),
            Result(EscalationError::server(0)));
  ASSERT_EQ(transport.sent.size(), 2u);
  EXPECT_EQ(transport.sent[0].url, "https://backend.example/api/v1/triage");
  EXPECT_EQ(transport.sent[1].url, "https://backend.example/api/v1/triage/5");
}

// An empty token still yields the header "Bearer " with its trailing space, for both submission
// and polling.
TEST_F(EscalationClientTest, AnEmptyTokenStillSendsTheSchemeWord) {
  NonHttpTransport transport;
  EscalationClient client("https://backend.example", "", log, transport, sleeper);
  EXPECT_THROW(client.escalate(samplePayload(), kKey), EscalationError);
  EXPECT_THROW(client.awaitResult(1, 1, 1), EscalationError);
  ASSERT_EQ(transport.sent.size(), 2u);
  for (const auto& request : transport.sent) {
    ASSERT_NE(request.header("Authorization"), nullptr);
    EXPECT_EQ(*request.header("Authorization"), "Bearer ");
  }
}

// The attempt count bounds the requests. A pause of the given length follows every answer that
// does not end polling, including the last one before timing out. For example, "pending until the
// budget ends" makes one request and one pause. Only "complete" with a result, or "failed" with a
// result, ends polling with a value. Status texts are case-sensitive, and zero or negative
// attempts time out without a request. In polling, 402 is a plain server error and 404 means the
// request was removed.
TEST_F(EscalationClientTest, PollingFollowsTheAnswersUntilAResultOrTheBudgetEnds) {
  const ScriptedReply pending{200, R"({"status":"pending"})"};
  const ScriptedReply complete{
      200, R"({"status":"complete","result":{"what_it_is":"a build tool","action_safety_tier":2,)"
           R"("evidence":[{"url":"https://docs.example/a?b=c","note":"docs"}],"confidence":0.9}})"};
  ExpertResult completeResult;
  completeResult.whatItIs = "a build tool";
  completeResult.actionSafetyTier = 2;
  completeResult.evidence = {{"https://docs.example/a?b=c", "docs"}};
  ExpertResult noteOnly;
  noteOnly.note = "x";

  struct Case {
    const char* what;
    std::vector<ScriptedReply> replies;
    std::int64_t attempts;
    std::variant<ExpertResult, EscalationError, std::string> expected;
    std::size_t requests;
    std::size_t sleeps;
  };
  // A scripted sequence repeats its last reply once exhausted, which is why one reply can answer
  // several polls.
  const std::vector<Case> cases = {
      {"complete at once", {complete}, 3, completeResult, 1, 0},
      {"tier written with a zero fraction",
       {{200, R"({"status":"complete","result":{"what_it_is":"a build tool","action_safety_tier":2.0,)"
              R"("evidence":[{"url":"https://docs.example/a?b=c","note":"docs"}]}})"}},
       1, completeResult, 1, 0},
      {"complete after two pending", {pending, pending, complete}, 5, completeResult, 3, 2},
      {"complete on the last attempt", {pending, complete}, 2, completeResult, 2, 1},
      {"failed with a result", {{200, R"({"status":"failed","result":{"note":"x"}})"}}, 3, noteOnly, 1, 0},
      {"failed without a result keeps polling", {{200, R"({"status":"failed"})"}}, 2,
       EscalationError(Kind::timedOut), 2, 2},
      {"null result keeps polling", {{200, R"({"status":"complete","result":null})"}}, 1,
       EscalationError(Kind::timedOut), 1, 1},
      {"status is case-sensitive", {{200, R"({"status":"Complete","result":{}})"}}, 1,
       EscalationError(Kind::timedOut), 1, 1},
      {"pending until the budget ends", {pending}, 1, EscalationError(Kind::timedOut), 1, 1},
      {"no attempts", {complete}, 0, EscalationError(Kind::timedOut), 0, 0},
      {"negative attempts", {complete}, -3, EscalationError(Kind::timedOut), 0, 0},
      {"answer without status", {pending, {200, R"({"result":{}})"}}, 5, std::string("json"), 2, 1},
      {"unreadable result", {{200, R"({"status":"complete","result":{"action_safety_tier":2.5}})"}}, 5,
       std::string("json"), 1, 0},
      {"empty body", {{200, ""}}, 5, std::string("json"), 1, 0},
      {"401", {pending, {401, ""}}, 5, EscalationError(Kind::unauthorized), 2, 1},
      {"402 while polling", {{402, ""}}, 5, EscalationError::server(402), 1, 0},
      {"404 while polling", {{404, ""}}, 5, EscalationError(Kind::requestRemoved), 1, 0},
      {"410", {{410, ""}}, 5, EscalationError(Kind::requestRemoved), 1, 0},
      {"202", {{202, R"({"status":"complete","result":{}})"}}, 5, EscalationError::server(202), 1, 0},
      {"302", {{302, ""}}, 5, EscalationError::server(302), 1, 0},
      {"500", {{500, ""}}, 5, EscalationError::server(500), 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackServer server(LoopbackServer::sequence(c.replies));
    ManualSleeper pauses;
    EscalationClient client(server.baseURL(), "tok-123", log, ServerOverridePolicy::sharedTransport(), pauses);
    std::variant<ExpertResult, EscalationError, std::string> outcome;
    try {
      // Triage ID 77, the attempt budget of the case, and pauses of 2.5 seconds.
      outcome = client.awaitResult(77, c.attempts, 2.5);
    } catch (const EscalationError& error) {
      outcome = error;
    } catch (const JsonError&) {
      outcome = std::string("json");
    }
    EXPECT_EQ(outcome, c.expected);
    auto requests = server.requests();
    EXPECT_EQ(requests.size(), c.requests);
    for (const auto& request : requests) {
      EXPECT_EQ(request.method, "GET");
      EXPECT_EQ(request.target, "/api/v1/triage/77");
      EXPECT_EQ(*request.header("Authorization"), "Bearer tok-123");
      EXPECT_EQ(*request.header("Accept"), "application/json");
      EXPECT_EQ(request.header("Content-Type"), nullptr);
      EXPECT_EQ(request.body, "");
    }
    // Every recorded pause must have the requested length, and their count checks the
    // pause-after-each-answer rule.
    EXPECT_EQ(pauses.requests(), std::vector<double>(c.sleeps, 2.5));
  }
  // Polling never writes to the send log.
  EXPECT_TRUE(log->all().empty());
}

// A pause that is cut short, as when the caller's stop token fires during it.
class InterruptedSleeper final : public Sleeper {
 public:
  // Returning false reports that the pause did not run its full length.
  bool sleep(double, std::stop_token) override { return false; }
};

// A pause cut short ends polling with a cancellation after the first request, rather than trying
// again.
TEST_F(EscalationClientTest, ACancelledPauseEndsPollingWithTheCancellation) {
  LoopbackServer server(LoopbackServer::always(ScriptedReply{200, R"({"status":"pending"})"}));
  InterruptedSleeper interrupted;
  EscalationClient client(server.baseURL(), "t", log, ServerOverridePolicy::sharedTransport(), interrupted);
  EXPECT_THROW(client.awaitResult(1, 20, 2), CancellationError);
  EXPECT_EQ(server.requests().size(), 1u);

  // A stop requested before the call ends it at the first request, through the transport.
  std::stop_source stop;
  stop.request_stop();
  EscalationClient stopped(server.baseURL(), "t", log, ServerOverridePolicy::sharedTransport(), sleeper);
  // With the stop already requested, the transport itself fails the first request, so the error is
  // a transport error, not a cancellation.
  EXPECT_THROW(stopped.awaitResult(1, 20, 2, stop.get_token()), HttpTransportError);
  // The count is unchanged from before, so the stopped request never reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace quelvaris
