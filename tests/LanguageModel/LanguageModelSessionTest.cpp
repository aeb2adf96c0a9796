/*
 * Drives LanguageModelSession against FakeLanguageModel, which plays a scripted list of steps
 * (answer, tool call, failure, hang) and records every request it receives. The tests check what a
 * request carries: schema, options, enabled tools, and a transcript of instructions and prompt.
 * They check how a tool round adds ToolCalls and ToolOutput entries before the next request, and
 * which failures become which GenerationError kinds, while LanguageModelError passes through
 * unchanged. They also cover the cap on tool rounds, plain-text answers, cancellation through
 * std::stop_token, the refusal of a second concurrent request, delays routed through an injected
 * Sleeper, and a failed executor creation.
 */
#include "LanguageModel/LanguageModelSession.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "Foundation/Json.h"
#include "Foundation/Sleeper.h"
#include "LanguageModel/GenerationError.h"
#include "LanguageModel/LanguageModelError.h"
#include "Support/FakeLanguageModel.h"

namespace quelvaris {
namespace {

using testing::FakeLanguageModel;
using Step = FakeLanguageModel::Step;

// A small generable type standing in for the records the system generates.
struct Finding {
  std::string summary;
  std::int64_t tier = 0;

  // Every field reads optionally, and the id comes from the content's generationID.
  struct PartiallyGenerated {
    std::optional<std::string> id;
    std::optional<std::string> summary;
    std::optional<std::int64_t> tier;
    static PartiallyGenerated fromGeneratedContent(const GeneratedContent& content) {
      return {content.generationID(), content.optionalValue<std::string>("summary"),
              content.optionalValue<std::int64_t>("tier")};
    }
  };
  static GenerationSchema generationSchema() {
    return GenerationSchema("Finding", std::nullopt,
                            {{"summary", "One sentence.", GenerationSchema::ValueType::string, {}},
                             {"tier", "1 to 3.", GenerationSchema::ValueType::integer, {}}});
  }
  // Required reads, so an answer missing "tier" or holding it as text fails with decodingFailure.
  static Finding fromGeneratedContent(const GeneratedContent& content) {
    return {content.value<std::string>("summary"), content.value<std::int64_t>("tier")};
  }
  GeneratedContent generatedContent() const { return GeneratedContent(OrderedJson{{"summary", summary}, {"tier", tier}}); }
  friend bool operator==(const Finding&, const Finding&) = default;
};
// Confirms that the members above are enough to satisfy the Generable concept.
static_assert(Generable<Finding>);

struct LookupArguments {
  std::string metric;
  struct PartiallyGenerated {
    std::optional<std::string> id;
    std::optional<std::string> metric;
    static PartiallyGenerated fromGeneratedContent(const GeneratedContent& content) {
      return {content.generationID(), content.optionalValue<std::string>("metric")};
    }
  };
  static GenerationSchema generationSchema() {
    return GenerationSchema("LookupArguments", std::nullopt,
                            {{"metric", "The metric to read.", GenerationSchema::ValueType::string,
                              {GenerationGuide::anyOf({"cpu", "memory"})}}});
  }
  static LookupArguments fromGeneratedContent(const GeneratedContent& content) {
    return {content.value<std::string>("metric")};
  }
  GeneratedContent generatedContent() const { return GeneratedContent(OrderedJson{{"metric", metric}}); }
};

class LookupTool final : public GenerableTool<LookupArguments> {
 public:
  using GenerableTool::call;
  std::string name() const override { return "lookup"; }
  std::string description() const override { return "Reads one metric."; }
  std::string call(const LookupArguments& arguments, std::stop_token) const override {
    // Throwing here exercises the path where a tool's own failure becomes toolCallFailed.
    if (arguments.metric == "memory") throw std::runtime_error("no memory data");
    return "cpu is at 42";
  }
};

Finding sampleFinding() { return Finding{"It is busy.", 2}; }

// Returns the kind of the GenerationError that request throws. If nothing is thrown it records a
// failure and returns refusal only so the function has a value; other exception types escape.
GenerationError::Kind failureKind(const std::function<void()>& request) {
  try {
    request();
  } catch (const GenerationError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "the request did not fail with a GenerationError";
  return GenerationError::Kind::refusal;
}

class LanguageModelSessionTest : public ::testing::Test {
 protected:
  // Each test gets a fresh model and a session with one tool and the instructions "Be brief.".
  std::shared_ptr<FakeLanguageModel> model = std::make_shared<FakeLanguageModel>();
  LanguageModelSession session{model, {std::make_shared<LookupTool>()}, "Be brief."};
};

TEST_F(LanguageModelSessionTest, AnswersWithAGeneratedValueAndRecordsTheRequest) {
  model->script({Step::answer(sampleFinding())});
  const Response<Finding> response = session.respond<Finding>("Describe it.");
  EXPECT_EQ(response.content, sampleFinding());
  EXPECT_EQ(response.rawContent, sampleFinding().generatedContent());

  const auto requests = model->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.schema, Finding::generationSchema());
  // Without options, the schema is included in the prompt.
  EXPECT_EQ(request.includeSchemaInPrompt, true);
  EXPECT_EQ(request.options, GenerationOptions{});
  EXPECT_EQ(request.contextOptions, std::nullopt);
  EXPECT_TRUE(request.metadata.empty());
  ASSERT_EQ(request.enabledToolDefinitions.size(), 1u);
  EXPECT_EQ(request.enabledToolDefinitions[0].name, "lookup");
  EXPECT_EQ(request.enabledToolDefinitions[0].parameters, LookupArguments::generationSchema());

  // The transcript sent holds only the instructions, which carry the tool definitions, and the
  // prompt, which carries the response format.
  ASSERT_EQ(request.transcript.entries.size(), 2u);
  const auto& instructions = std::get<Transcript::Instructions>(request.transcript.entries[0]);
  EXPECT_EQ(Transcript::joinedText(instructions.segments, "\n"), "Be brief.");
  EXPECT_EQ(instructions.toolDefinitions, request.enabledToolDefinitions);
  const auto& prompt = std::get<Transcript::Prompt>(request.transcript.entries[1]);
  EXPECT_EQ(Transcript::joinedText(prompt.segments, "\n"), "Describe it.");
  EXPECT_EQ(prompt.responseFormat, Finding::generationSchema());

  // The answer joins the session's transcript.
  EXPECT_EQ(session.transcript().entries.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<Transcript::Response>(session.transcript().entries.back()));
}

TEST_F(LanguageModelSessionTest, PassesTheRequestOptionsThrough) {
  model->script({Step::answer(sampleFinding())});
  RespondOptions options;
  // Setting nullopt must reach the model as nullopt, not be replaced by the default true.
  options.includeSchemaInPrompt = std::nullopt;
  options.contextOptions = ContextOptions{ContextOptions::ReasoningLevel::deep};
  options.options.temperature = 0.5;
  session.respond<Finding>("Describe it.", options);
  const auto request = model->requests().at(0);
  EXPECT_EQ(request.includeSchemaInPrompt, std::nullopt);
  EXPECT_EQ(request.contextOptions, options.contextOptions);
  EXPECT_EQ(request.options.temperature, 0.5);
}

TEST_F(LanguageModelSessionTest, RunsToolCallsAndShowsTheirOutputInTheNextTurn) {
  model->script({Step::callTool("lookup", {{"metric", "cpu"}}), Step::answer(sampleFinding())});
  EXPECT_EQ(session.respond<Finding>("Describe it.").content, sampleFinding());

  const auto requests = model->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The second request's transcript is instructions, prompt, the model's ToolCalls and the tool's
  // output, four entries in that order.
  const auto& entries = requests[1].transcript.entries;
  ASSERT_EQ(entries.size(), 4u);
  const auto& calls = std::get<Transcript::ToolCalls>(entries[2]).calls;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].toolName, "lookup");
  EXPECT_EQ(calls[0].arguments.value<std::string>("metric"), "cpu");
  const auto& output = std::get<Transcript::ToolOutput>(entries[3]);
  // The output is tied to its call by the call's id.
  EXPECT_EQ(output.toolCallID, calls[0].id);
  EXPECT_EQ(output.toolName, "lookup");
  EXPECT_EQ(Transcript::joinedText(output.segments, ""), "cpu is at 42");
}

TEST_F(LanguageModelSessionTest, FailedToolCallsAndNonconformingAnswersFailTheRequest) {
  struct Case {
    const char* name;
    Step step;
    GenerationError::Kind kind;
  };
  // A missing tool and a throwing tool give toolCallFailed, while arguments outside the guide and
  // answers that break the schema give decodingFailure. A scripted GenerationError arrives with
  // its own kind.
  const std::vector<Case> cases = {
      {"unknown tool", Step::callTool("nosuch"), GenerationError::Kind::toolCallFailed},
      {"tool throws", Step::callTool("lookup", {{"metric", "memory"}}), GenerationError::Kind::toolCallFailed},
      {"argument outside guide", Step::callTool("lookup", {{"metric", "disk"}}),
       GenerationError::Kind::decodingFailure},
      {"answer not JSON", Step::answer("It is busy."), GenerationError::Kind::decodingFailure},
      {"answer missing a property", Step::answer(R"({"summary":"x"})"), GenerationError::Kind::decodingFailure},
      {"answer of the wrong type", Step::answer(R"({"summary":"x","tier":"2"})"),
       GenerationError::Kind::decodingFailure},
      {"scripted failure", Step::fail(GenerationError(GenerationError::Kind::refusal, "")),
       GenerationError::Kind::refusal},
  };
  for (const Case& c : cases) {
    model->script({c.step});
    EXPECT_EQ(failureKind([&] { session.respond<Finding>("Describe it."); }), c.kind) << c.name;
    // The same session is reused for every case, so the responding flag must be cleared on each
    // failure path or the next case would see concurrentRequests.
    EXPECT_FALSE(session.isResponding()) << c.name;
  }
}

TEST_F(LanguageModelSessionTest, ModelRefusalsReachTheCallerUnchanged) {
  // A LanguageModelError is not wrapped in a GenerationError, and it keeps its capability and
  // message.
  model->script({Step::fail(LanguageModelError::unsupportedCapability(
      LanguageModelCapabilities::Capability::toolCalling, "no tools here"))});
  try {
    session.respond<Finding>("Describe it.");
    ADD_FAILURE() << "the refusal was swallowed";
  } catch (const LanguageModelError& error) {
    EXPECT_EQ(error.kind(), LanguageModelError::Kind::unsupportedCapability);
    EXPECT_EQ(error.capability(), LanguageModelCapabilities::Capability::toolCalling);
    EXPECT_STREQ(error.what(), "no tools here");
  }
}

TEST_F(LanguageModelSessionTest, AnUnavailableModelFailsWithoutATurn) {
  model->setAvailability(ModelAvailability::unavailable(ModelAvailability::UnavailableReason::modelNotReady));
  try {
    session.respond<Finding>("Describe it.");
    ADD_FAILURE() << "an unavailable model answered";
  } catch (const GenerationError& error) {
    EXPECT_EQ(error.kind(), GenerationError::Kind::modelUnavailable);
    EXPECT_STREQ(error.what(), "modelUnavailable: modelNotReady");
  }
  // The availability check comes before anything is sent to the model.
  EXPECT_TRUE(model->requests().empty());
}

TEST_F(LanguageModelSessionTest, AModelThatKeepsCallingToolsIsStopped) {
  std::vector<Step> steps;
  // The script holds one tool call more than maximumToolRounds allows. The session fails with
  // toolCallFailed after every step has been consumed, rather than asking the model again.
  for (int i = 0; i <= LanguageModelSession::maximumToolRounds; ++i) steps.push_back(Step::callTool("lookup", {{"metric", "cpu"}}));
  model->script(std::move(steps));
  EXPECT_EQ(failureKind([&] { session.respond<Finding>("Describe it."); }), GenerationError::Kind::toolCallFailed);
  EXPECT_EQ(model->remainingSteps(), 0u);
}

TEST_F(LanguageModelSessionTest, AnswersInPlainText) {
  // Text that starts like JSON is returned verbatim, and no schema is sent with a text request.
  model->script({Step::answer("{\"a\":1} as text")});
  const Response<std::string> response = session.respondText("Say it.");
  EXPECT_EQ(response.content, "{\"a\":1} as text");
  EXPECT_EQ(model->requests().at(0).schema, std::nullopt);
}

TEST_F(LanguageModelSessionTest, CancellationEndsAHangingRequest) {
  model->script({Step::hangUntilCancelled()});
  std::stop_source stop;
  std::optional<GenerationError::Kind> kind;
  // The request runs on its own thread and hangs, and the main thread waits until the model has
  // recorded it so that the request is known to be in flight.
  std::thread request([&] { kind = failureKind([&] { session.respond<Finding>("Describe it.", {}, stop.get_token()); }); });
  while (model->requests().empty()) std::this_thread::yield();
  // A second request while the first is pending is refused.
  EXPECT_EQ(failureKind([&] { session.respond<Finding>("Again."); }), GenerationError::Kind::concurrentRequests);
  stop.request_stop();
  request.join();
  EXPECT_EQ(kind, GenerationError::Kind::cancelled);
  // The model saw exactly one turn cancelled, and the session is free again afterwards.
  EXPECT_EQ(model->cancelledTurns(), 1);
  EXPECT_FALSE(session.isResponding());
}

TEST_F(LanguageModelSessionTest, AStopRequestedBeforehandSendsNothing) {
  std::stop_source stop;
  // A token already stopped fails with cancelled before any request reaches the model.
  stop.request_stop();
  EXPECT_EQ(failureKind([&] { session.respond<Finding>("Describe it.", {}, stop.get_token()); }),
            GenerationError::Kind::cancelled);
  EXPECT_TRUE(model->requests().empty());
}

TEST(LanguageModelSessionDelayTest, DelaysWaitOnTheModelsSleeper) {
  // ManualSleeper records each requested delay instead of sleeping, so the 3 from after(3) shows
  // up in its list without the test waiting.
  ManualSleeper sleeper;
  auto model = std::make_shared<FakeLanguageModel>(sleeper);
  LanguageModelSession session(model, {}, "");
  model->script({Step::answer(sampleFinding()).after(3)});
  EXPECT_EQ(session.respond<Finding>("Describe it.").content, sampleFinding());
  EXPECT_EQ(sleeper.requests(), std::vector<double>{3});
}

TEST(LanguageModelSessionSetupTest, AnExecutorThatCannotBeMadeFailsTheFirstRequest) {
  auto model = std::make_shared<FakeLanguageModel>();
  // The executor failure is not raised when the session is built; it surfaces at the first respond
  // with the kind that was given.
  model->failExecutorCreation(std::make_exception_ptr(GenerationError(GenerationError::Kind::rateLimited, "")));
  LanguageModelSession session(model, {}, "");
  EXPECT_EQ(failureKind([&] { session.respond<Finding>("Describe it."); }), GenerationError::Kind::rateLimited);
}

TEST(GenerableToolTest, ConvertsTheModelsArgumentsAndDescribesItself) {
  const LookupTool tool;
  // The raw GeneratedContent is decoded into LookupArguments before the typed call runs, and the
  // definition is built from the tool's name, description and argument schema.
  EXPECT_EQ(tool.call(GeneratedContent(OrderedJson{{"metric", "cpu"}}), {}), "cpu is at 42");
  const ToolDefinition definition = tool.definition();
  EXPECT_EQ(definition.name, "lookup");
  EXPECT_EQ(definition.description, "Reads one metric.");
  EXPECT_EQ(definition.parameters, LookupArguments::generationSchema());
}

}  // namespace
}  // namespace quelvaris
