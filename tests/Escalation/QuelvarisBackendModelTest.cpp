/*
 * Checks QuelvarisBackendModel, a language model whose executor sends a triage payload found in
 * the last prompt to a backend over HTTP and streams back the expert result as one text event. A
 * respond call first refuses schema, tool or non-payload requests. It then writes a send-log
 * entry, posts the payload with a bearer token and a fresh idempotency key, and polls the returned
 * ID, pausing through the injected sleeper after each pending reply. Tests run against a loopback
 * server and a manual sleeper, so there is no real network and no real waiting.
 */
#include "Escalation/QuelvarisBackendModel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "Escalation/EscalationError.h"
#include "Escalation/TriagePayload.h"
#include "Foundation/Base64.h"
#include "Foundation/FileIO.h"
#include "Foundation/Json.h"
#include "Foundation/UUID.h"
#include "LanguageModel/LanguageModelError.h"
#include "LanguageModel/LanguageModelSession.h"
#include "Support/LoopbackServer.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::ScriptedReply;
using Channel = LanguageModelExecutorGenerationChannel;
using Capability = LanguageModelCapabilities::Capability;

// A complete payload in wire form, reused as the prompt text by the backend tests.
const char* const kPayloadText =
    R"({"schema_version":"0.1.0","bundle_id":"node","app_version":"unknown","os_version":"6.1",)"
    R"("anomaly_type":"sustained_cpu","install_source":"homebrew","summary":"busy","metric_curves":{"cpu_percent":[1.5]}})";

// Each text becomes a separate segment of one prompt, so a payload can be split across segments.
Transcript::Prompt prompt(std::vector<std::string> texts) {
  Transcript::Prompt prompt;
  for (auto& text : texts) prompt.segments.push_back(Transcript::TextSegment{std::move(text)});
  return prompt;
}

Transcript transcriptWith(std::vector<Transcript::Entry> entries) {
  Transcript transcript;
  transcript.entries = std::move(entries);
  return transcript;
}

LanguageModelExecutorGenerationRequest requestFor(Transcript transcript) {
  LanguageModelExecutorGenerationRequest request;
  request.transcript = std::move(transcript);
  return request;
}

const GenerationSchema kSchema("Card", std::nullopt, {});

class QuelvarisBackendModelTest : public ::testing::Test {
 protected:
  // Every model under test shares the temporary send-log folder and the fixture's sleeper, so
  // tests can inspect both afterwards.
  QuelvarisBackendModel modelFor(const std::string& baseURL) {
    return QuelvarisBackendModel({baseURL, "tok", logFolder}, ServerOverridePolicy::sharedTransport(), sleeper);
  }
  std::vector<fs::path> logFiles() const {
    std::vector<fs::path> files;
    if (!fs::exists(logFolder)) return files;
    for (const auto& item : fs::directory_iterator(logFolder)) files.push_back(item.path());
    return files;
  }

  testing::TempDir temp;
  fs::path logFolder = temp / "send-log";
  ManualSleeper sleeper;
};

TEST_F(QuelvarisBackendModelTest, RefusesWhatItCannotServeInOrder) {
  LoopbackServer server;
  auto model = modelFor(server.baseURL());
  auto withTools = [](LanguageModelExecutorGenerationRequest request) {
    request.enabledToolDefinitions.push_back(ToolDefinition{"baseline", "reads a baseline", kSchema});
    return request;
  };
  auto withSchema = [](LanguageModelExecutorGenerationRequest request) {
    request.schema = kSchema;
    return request;
  };
  const auto valid = transcriptWith({prompt({kPayloadText})});
  struct Case {
    const char* what;
    LanguageModelExecutorGenerationRequest request;
    LanguageModelError::Kind kind;
    std::optional<Capability> capability;
    const char* text;
  };
  // Schema is checked before tools, so a request with both gets the guided-generation refusal.
  // Only the last prompt counts, so an empty one after a valid payload is refused. Prose, or a
  // payload missing its summary, fails as transcript content.
  const std::vector<Case> cases = {
      {"schema and tools", withSchema(withTools(requestFor(valid))), LanguageModelError::Kind::unsupportedCapability,
       Capability::guidedGeneration, QuelvarisBackendModel::kGuidedGenerationRefusal},
      {"tools", withTools(requestFor(valid)), LanguageModelError::Kind::unsupportedCapability,
       Capability::toolCalling, QuelvarisBackendModel::kToolCallingRefusal},
      {"no prompt", requestFor(transcriptWith({Transcript::Instructions{}})),
       LanguageModelError::Kind::unsupportedTranscriptContent, std::nullopt, QuelvarisBackendModel::kTranscriptRefusal},
      {"empty last prompt after a valid one",
       requestFor(transcriptWith({prompt({kPayloadText}), Transcript::Response{}, prompt({""})})),
       LanguageModelError::Kind::unsupportedTranscriptContent, std::nullopt, QuelvarisBackendModel::kTranscriptRefusal},
      {"prose prompt", requestFor(transcriptWith({prompt({"Why is node hot?"})})),
       LanguageModelError::Kind::unsupportedTranscriptContent, std::nullopt, QuelvarisBackendModel::kTranscriptRefusal},
      {"payload without summary", requestFor(transcriptWith({prompt({R"({"schema_version":"0.1.0"})"})})),
       LanguageModelError::Kind::unsupportedTranscriptContent, std::nullopt, QuelvarisBackendModel::kTranscriptRefusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Channel channel;
    try {
      model.makeExecutor()->respond(c.request, model, channel, {});
      ADD_FAILURE() << "not refused";
    } catch (const LanguageModelError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(error.capability(), c.capability);
      EXPECT_EQ(error.debugDescription(), c.text);
      EXPECT_TRUE(error.unsupportedContent().empty());
      EXPECT_TRUE(error.metadata().empty());
    }
    // A refusal streams nothing.
    EXPECT_TRUE(channel.events().empty());
  }
  // Pins the length of the refusal message, so any change to its wording shows up here.
  EXPECT_EQ(std::string(QuelvarisBackendModel::kTranscriptRefusal).size(), 134u);
  EXPECT_TRUE(server.requests().empty());
  // Refusals happen before any request is sent or any send-log folder is created.
  EXPECT_FALSE(fs::exists(logFolder));
}

TEST_F(QuelvarisBackendModelTest, OneResponseIsOneEscalationOfTheLastPrompt) {
  // Submission returns an ID, the first poll is pending and the second completes; the null note in
  // the result is dropped from the streamed text.
  LoopbackServer server(LoopbackServer::sequence({
      {202, R"({"id":9007199254740993})"},
      {200, R"({"status":"pending"})"},
      {200, R"({"status":"complete","result":{"what_it_is":"a JavaScript runtime","action_safety_tier":2,)"
            R"("evidence":[{"url":"https://nodejs.org/en/docs/","note":"docs"}],"note":null}})"},
  }));
  auto model = modelFor(server.baseURL());
  // The payload arrives split over two text segments; an earlier prompt is ignored.
  std::string payload = kPayloadText;
  auto request = requestFor(transcriptWith({Transcript::Instructions{}, prompt({"an older prompt"}),
                                            Transcript::Response{}, prompt({"{", payload.substr(1)})}));
  Channel channel;
  model.makeExecutor()->respond(request, model, channel, {});

  // Wire keys come out sorted, inside the evidence items too.
  const std::string expected =
      R"({"action_safety_tier":2,"evidence":[{"note":"docs","url":"https://nodejs.org/en/docs/"}],)"
      R"("what_it_is":"a JavaScript runtime"})";
  ASSERT_EQ(channel.events().size(), 1u);
  EXPECT_EQ(channel.events()[0],
            Channel::Event(Channel::ResponseEvent{
                std::nullopt, Channel::AppendText{expected, std::nullopt, static_cast<std::int64_t>(expected.size() / 4)}}));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/api/v1/triage");
  EXPECT_EQ(requests[0].body, TriagePayload::fromJson(json::parse(payload)).encoded());
  EXPECT_EQ(*requests[0].header("Authorization"), "Bearer tok");
  EXPECT_TRUE(UUID::parse(*requests[0].header("Idempotency-Key")).has_value());
  EXPECT_EQ(requests[1].target, "/api/v1/triage/9007199254740993");
  EXPECT_EQ(requests[2].target, "/api/v1/triage/9007199254740993");
  // One pending reply gives exactly one two-second pause.
  EXPECT_EQ(sleeper.requests(), std::vector<double>{2.0});

  auto files = logFiles();
  ASSERT_EQ(files.size(), 1u);
  Json entry = json::parse(readFile(files[0], 1 << 20));
  EXPECT_EQ(entry["flow"], "triage");
  // The log entry records the flow and the exact request body in base64.
  EXPECT_EQ(base64Decode(entry["payload"].get<std::string>()), requests[0].body);

  // The next response submits again, under a new key, into the same folder.
  LoopbackServer second(LoopbackServer::sequence({{202, R"({"id":1})"}, {200, R"({"status":"failed","result":{}})"}}));
  auto again = QuelvarisBackendModel({second.baseURL(), "tok", logFolder}, ServerOverridePolicy::sharedTransport(),
                                     sleeper);
  Channel secondChannel;
  again.makeExecutor()->respond(request, again, secondChannel, {});
  EXPECT_EQ(logFiles().size(), 2u);
  EXPECT_NE(*second.requests()[0].header("Idempotency-Key"), *requests[0].header("Idempotency-Key"));
}

TEST_F(QuelvarisBackendModelTest, FailuresOfTheExchangePassOnWithNothingStreamed) {
  const auto request = requestFor(transcriptWith({prompt({kPayloadText})}));
  using Check = std::function<void(const std::exception_ptr&)>;
  auto escalationError = [](EscalationError expected) -> Check {
    return [expected](const std::exception_ptr& thrown) {
      try {
        std::rethrow_exception(thrown);
      } catch (const EscalationError& error) {
        EXPECT_EQ(error, expected);
      } catch (...) {
        ADD_FAILURE() << "another error";
      }
    };
  };
  struct Case {
    const char* what;
    LoopbackServer::Handler handler;
    std::size_t requests;
    std::size_t pauses;
    Check check;
  };
  // After every pending poll the executor pauses two seconds and gives up after twenty pending
  // polls, hence one submit plus twenty polls. A 401 on submit stops at once, and a 404 while
  // polling means the request was removed.
  const std::vector<Case> cases = {
      {"never ready", LoopbackServer::sequence({{202, R"({"id":5})"}, {200, R"({"status":"pending"})"}}), 21, 20,
       escalationError(EscalationError(EscalationError::Kind::timedOut))},
      {"token refused", LoopbackServer::always({401, ""}), 1, 0,
       escalationError(EscalationError(EscalationError::Kind::unauthorized))},
      {"removed while polling", LoopbackServer::sequence({{202, R"({"id":5})"}, {404, ""}}), 2, 0,
       escalationError(EscalationError(EscalationError::Kind::requestRemoved))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackServer server(c.handler);
    ManualSleeper pauses;
    QuelvarisBackendModel model({server.baseURL(), "tok", logFolder}, ServerOverridePolicy::sharedTransport(), pauses);
    Channel channel;
    std::exception_ptr thrown;
    try {
      model.makeExecutor()->respond(request, model, channel, {});
    } catch (...) {
      thrown = std::current_exception();
    }
    ASSERT_TRUE(thrown);
    c.check(thrown);
    EXPECT_TRUE(channel.events().empty());
    EXPECT_EQ(server.requests().size(), c.requests);
    // No pause is expected when the failure comes before any pending reply.
    EXPECT_EQ(pauses.requests(), std::vector<double>(c.pauses, 2.0));
  }

  // An insecure address is refused before the send log; a send log that cannot be written stops the send.
  auto insecure = modelFor("http://192.0.2.10");
  Channel channel;
  EXPECT_THROW(insecure.makeExecutor()->respond(request, insecure, channel, {}), EscalationError);
  // Removing the folder lets the next step put a plain file at the log path.
  fs::remove_all(logFolder);
  EXPECT_FALSE(fs::exists(logFolder));

  // A plain file where the log folder belongs makes the log unwritable, so the call throws a
  // system error before any request is sent.
  writeFileAtomically(logFolder, "a file where the folder should be");
  LoopbackServer untouched;
  auto blocked = modelFor(untouched.baseURL());
  EXPECT_THROW(blocked.makeExecutor()->respond(request, blocked, channel, {}), std::system_error);
  EXPECT_TRUE(untouched.requests().empty());
  EXPECT_TRUE(channel.events().empty());
}

TEST_F(QuelvarisBackendModelTest, ResponseTextSortsTheWireKeysAndEstimatesTokens) {
  ExpertResult tierOnly;
  tierOnly.actionSafetyTier = 2;
  tierOnly.whatItIs = "x";
  // responseText sorts the wire keys, unlike toWireJson, and keeps the empty evidence array.
  EXPECT_EQ(QuelvarisBackendModel::responseText(tierOnly), R"({"action_safety_tier":2,"evidence":[],"what_it_is":"x"})");

  ExpertResult full;
  full.whatItIs = "w";
  full.whyItsProbablyHot = "y";
  full.isThisNormal = "n";
  full.suggestedAction = "s";
  full.actionSafetyTier = -1;
  full.evidence = {{"https://a.example/b/c", "first"}, {"ftp://x", "second"}};
  full.note = "\xc3\xa9";
  // A negative tier and non-https URLs pass through untouched.
  EXPECT_EQ(QuelvarisBackendModel::responseText(full),
            R"({"action_safety_tier":-1,"evidence":[{"note":"first","url":"https://a.example/b/c"},)"
            R"({"note":"second","url":"ftp://x"}],"is_this_normal":"n","note":"é","suggested_action":"s",)"
            R"("what_it_is":"w","why_its_probably_hot":"y"})");

  struct Case {
    std::string text;
    std::int64_t tokens;
  };
  // The estimate is the character count divided by four, rounded down, with a minimum of one: 15
  // characters give 3, 403 give 100, and empty or three-character text gives 1.
  const Case cases[] = {
      {R"({"evidence":[]})", 3},
      {std::string(400, 'a'), 100},
      {std::string(403, 'a'), 100},
      {"", 1},
      {"abc", 1},
      // Characters, not bytes: eight two-byte letters, and eight flags of eight bytes each.
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 2},
      {[] {
         std::string flags;
         for (int i = 0; i < 8; ++i) flags += "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
         return flags;
       }(),
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QuelvarisBackendModel::tokenEstimate(c.text), c.tokens);
  }
  EXPECT_EQ(QuelvarisBackendModel::responseText(ExpertResult{}), R"({"evidence":[]})");
}

TEST_F(QuelvarisBackendModelTest, ASessionCanUseTheServiceAsItsModel) {
  LoopbackServer server(LoopbackServer::sequence(
      {{202, R"({"id":3})"}, {200, R"({"status":"complete","result":{"suggested_action":"wait"}})"}}));
  auto model = std::make_shared<QuelvarisBackendModel>(
      QuelvarisBackendModel::Configuration{server.baseURL(), "tok", logFolder}, ServerOverridePolicy::sharedTransport(),
      sleeper);
  // The model reports itself available and claims neither guided generation nor tool calling,
  // which matches the refusals above.
  EXPECT_TRUE(model->availability().isAvailable());
  EXPECT_FALSE(model->capabilities().contains(Capability::guidedGeneration));
  EXPECT_FALSE(model->capabilities().contains(Capability::toolCalling));

  LanguageModelSession session(model, {}, "");
  // A plain text response returns the sorted result text, while asking for a schema makes the
  // session throw.
  EXPECT_EQ(session.respondText(kPayloadText).content, R"({"evidence":[],"suggested_action":"wait"})");
  EXPECT_THROW(session.respond(kPayloadText, kSchema), LanguageModelError);
}

TEST_F(QuelvarisBackendModelTest, ConfigurationsCompareAndHashOverAllFields) {
  using Configuration = QuelvarisBackendModel::Configuration;
  // Each variant differs from the base in one field only, which shows that equality and hashing
  // cover all three fields.
  const Configuration base{"https://a.example", "t", "/tmp/log"};
  const Configuration variants[] = {
      {"https://b.example", "t", "/tmp/log"}, {"https://a.example", "u", "/tmp/log"}, {"https://a.example", "t", "/tmp/x"}};
  EXPECT_EQ(base, (Configuration{"https://a.example", "t", "/tmp/log"}));
  EXPECT_EQ(std::hash<Configuration>()(base), std::hash<Configuration>()(Configuration{base}));
  for (const auto& other : variants) {
    EXPECT_NE(base, other);
    EXPECT_NE(std::hash<Configuration>()(base), std::hash<Configuration>()(other));
  }
  // Built without a transport or a sleeper, the model still keeps the configuration, both for
  // itself and for its executor.
  QuelvarisBackendModel model(base);
  EXPECT_EQ(model.configuration(), base);
  EXPECT_EQ(model.executorConfiguration(), base);
}

}  // namespace
}  // namespace quelvaris
