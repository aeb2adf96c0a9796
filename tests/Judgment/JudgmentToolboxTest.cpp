/*
 * Checks that JudgmentToolbox offers a language model four tools, each answering with the same
 * text as the matching JudgmentToolFormatter function applied to the context the tool was built
 * from. The helpers build a populated context, pull tool outputs out of a session transcript and
 * build tool calls. The tests cover names, descriptions and parameter schemas, direct calls
 * against a copied context, round-trips of argument types, a scripted FakeLanguageModel driving
 * the tools through a LanguageModelSession, and arguments outside the schema failing the request
 * before any tool output is recorded.
 */
#include "Judgment/JudgmentToolbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Foundation/Json.h"
#include "Judgment/JudgmentToolFormatter.h"
#include "LanguageModel/GenerationError.h"
#include "LanguageModel/LanguageModelSession.h"
#include "Support/FakeLanguageModel.h"

namespace quelvaris {
namespace {

using testing::FakeLanguageModel;

JudgmentContext context() {
  JudgmentContext c;
  c.processName = "Editor";
  // The cpuPercent metric has both a history and a baseline, but gpuPercent has only a history.
  // The one corpus entry matches the one correlated process, so every tool has something to
  // report.
  c.histories = {{BaselineMetric::cpuPercent, {10, 20, 30}, 120}, {BaselineMetric::gpuPercent, {5, 55}, 60}};
  c.baselines = {{BaselineMetric::cpuPercent, RobustStats{12, 2, 30}, false, 9}};
  c.alsoObserved = {"memory climbing"};
  c.correlatedStates = {{"helper", "busy"}};
  KnowledgeEntry entry;
  entry.processName = "helper";
  entry.displayName = "Helper";
  entry.whatItIs = "Helps.";
  entry.ownedBy = "Us";
  entry.whenHotImplies = "Work.";
  entry.safetyTier = 1;
  entry.safeAction = "Quit it.";
  c.corpusEntries = {{"helper", entry}};
  return c;
}

// Keeps only the tool-output entries, in transcript order, as "toolName => text" with segments
// joined without a separator.
std::vector<std::string> toolOutputs(const Transcript& transcript) {
  std::vector<std::string> outputs;
  for (const auto& entry : transcript.entries) {
    if (const auto* output = std::get_if<Transcript::ToolOutput>(&entry)) {
      outputs.push_back(output->toolName + " => " + Transcript::joinedText(output->segments, ""));
    }
  }
  return outputs;
}

// Wraps JSON arguments as generated content under a call id, the form a scripted model step uses
// to invoke a tool.
Transcript::ToolCall call(std::string id, std::string tool, OrderedJson arguments) {
  return Transcript::ToolCall{std::move(id), std::move(tool), GeneratedContent(std::move(arguments))};
}

TEST(JudgmentToolboxTest, OffersTheFourToolsInOrderWithTheirSchemas) {
  LanguageModel::Tools tools = JudgmentToolbox::tools(context());
  // Order matters here: later tests index tools by position, 0 through 3.
  ASSERT_EQ(tools.size(), 4u);
  EXPECT_EQ(tools[0]->name(), "processHistory");
  EXPECT_EQ(tools[1]->name(), "baseline");
  EXPECT_EQ(tools[2]->name(), "correlated");
  EXPECT_EQ(tools[3]->name(), "corpusEntry");
  EXPECT_EQ(tools[0]->description(),
            "Recent measured values of one metric for the flagged process, oldest to newest. Use it to see what the "
            "process actually did over the detection window.");
  EXPECT_EQ(tools[1]->description(),
            "What is normal for the flagged process on one metric — its recorded baseline and how far the flagged "
            "level sits from it.");
  EXPECT_EQ(tools[2]->description(),
            "Other anomalous dimensions of the flagged process and the current state of causally linked processes.");
  // The byte length is pinned alongside the text, so both must change together.
  EXPECT_EQ(tools[2]->description().size(), 101u);
  EXPECT_EQ(tools[3]->description(),
            "The curated identity entry for a named process: what it is, what heat implies, and the safe action. "
            "Says UNKNOWN when no entry exists.");

  // processHistory and baseline share one schema: a single string property "metric" with no schema
  // description. Its only guide allows four values, leaving out gpu_percent and net_bytes_per_sec
  // even though the formatter knows them.
  for (int i : {0, 1}) {
    const GenerationSchema schema = tools[i]->parameters();
    EXPECT_FALSE(schema.description());
    ASSERT_EQ(schema.properties().size(), 1u);
    const auto& metric = schema.properties()[0];
    EXPECT_EQ(metric.name, "metric");
    EXPECT_EQ(metric.description, "The metric to read.");
    EXPECT_EQ(metric.type, GenerationSchema::ValueType::string);
    ASSERT_EQ(metric.guides.size(), 1u);
    EXPECT_EQ(metric.guides[0].allowedValues(),
              (std::vector<std::string>{"cpu_percent", "memory_mb", "wakeups_per_sec", "disk_bytes_per_sec"}));
  }
  // correlated takes no parameters, while corpusEntry takes a free-form process name with no
  // guide.
  EXPECT_TRUE(tools[2]->parameters().properties().empty());
  const GenerationSchema corpus = tools[3]->parameters();
  ASSERT_EQ(corpus.properties().size(), 1u);
  EXPECT_EQ(corpus.properties()[0].name, "processName");
  EXPECT_EQ(corpus.properties()[0].description, "Executable name of the process to look up, e.g. 'dasd'.");
  EXPECT_TRUE(corpus.properties()[0].guides.empty());
}

TEST(JudgmentToolboxTest, EachToolAnswersFromItsOwnCopyOfTheContext) {
  JudgmentContext c = context();
  LanguageModel::Tools tools = JudgmentToolbox::tools(c);
  // The change comes after the tools are built, and the expectations use a fresh context(), so a
  // tool that read through a reference would print "Changed".
  c.processName = "Changed";  // the tools keep the copy they were given
  struct Case {
    std::size_t tool;
    OrderedJson arguments;
    std::string expected;
  };
  const JudgmentContext original = context();
  // The history tool answers with 8 points, the same count the expectations pass to the formatter.
  const Case cases[] = {
      {0, {{"metric", "cpu_percent"}}, JudgmentToolFormatter::historySentence("cpu_percent", original, 8)},
      // Outside the metrics the model is offered, but known to the answers.
      {0, {{"metric", "gpu_percent"}}, "Editor GPU activity index (not percent of total GPU capacity) over the last "
                                       "1 minute, oldest to newest: 5, 55."},
      {0, {{"metric", "CPU_PERCENT"}}, JudgmentToolFormatter::historySentence("CPU_PERCENT", original, 8)},
      {1, {{"metric", "cpu_percent"}}, JudgmentToolFormatter::baselineSentence("cpu_percent", original)},
      {2, OrderedJson::object(), JudgmentToolFormatter::correlatedSentence(original)},
      {3, {{"processName", "helper"}}, JudgmentToolFormatter::corpusSentence("helper", original)},
      // Only the context is consulted, never the shipped knowledge map.
      {3, {{"processName", "systemd"}}, JudgmentToolFormatter::corpusSentence("systemd", original)},
  };
  for (const Case& t : cases) {
    EXPECT_EQ(tools[t.tool]->call(GeneratedContent(t.arguments), {}), t.expected) << t.arguments.dump();
  }
  // These literal checks back up the formatter-derived expectations, which would otherwise still
  // match if the formatter itself misreported the case.
  EXPECT_THAT(tools[0]->call(GeneratedContent(OrderedJson{{"metric", "CPU_PERCENT"}}), {}),
              ::testing::StartsWith("Unknown metric 'CPU_PERCENT'."));
  EXPECT_THAT(tools[3]->call(GeneratedContent(OrderedJson{{"processName", "systemd"}}), {}),
              ::testing::HasSubstr("UNKNOWN"));
}

// Argument types convert by property name, and a missing property or a wrongly typed value throws
// GenerationError. The partially generated forms keep the generation id, leave absent properties
// empty and accept incomplete strings such as "da".
TEST(JudgmentToolboxTest, ArgumentsConvertByPropertyName) {
  EXPECT_EQ(MetricToolArguments::fromGeneratedContent(MetricToolArguments{"memory_mb"}.generatedContent()).metric,
            "memory_mb");
  EXPECT_EQ(CorpusToolArguments::fromGeneratedContent(CorpusToolArguments{"dasd"}.generatedContent()).processName,
            "dasd");
  EXPECT_EQ(CorrelatedToolArguments{}.generatedContent().jsonText(), "{}");
  EXPECT_THROW(MetricToolArguments::fromGeneratedContent(GeneratedContent(OrderedJson::object())), GenerationError);
  EXPECT_THROW(CorpusToolArguments::fromGeneratedContent(GeneratedContent(OrderedJson{{"processName", 3}})),
               GenerationError);

  auto partial = MetricToolArguments::PartiallyGenerated::fromGeneratedContent(
      GeneratedContent(OrderedJson::object(), std::string("gen-1")));
  EXPECT_EQ(partial.generationID, "gen-1");
  EXPECT_FALSE(partial.metric);
  auto corpus = CorpusToolArguments::PartiallyGenerated::fromGeneratedContent(
      GeneratedContent(OrderedJson{{"processName", "da"}}, std::string("gen-2")));
  EXPECT_EQ(corpus.generationID, "gen-2");
  EXPECT_EQ(corpus.processName, "da");
  EXPECT_EQ(CorrelatedToolArguments::PartiallyGenerated::fromGeneratedContent(
                GeneratedContent(OrderedJson::object(), std::string("gen-3")))
                .generationID,
            "gen-3");
}

TEST(JudgmentToolboxTest, AModelCallsTheToolsThroughASession) {
  auto model = std::make_shared<FakeLanguageModel>();
  // Two rounds of two tool calls each, then a final answer; the expected outputs follow call order
  // across both rounds.
  model->script({FakeLanguageModel::Step::callTools({call("c1", "baseline", {{"metric", "cpu_percent"}}),
                                                     call("c2", "correlated", OrderedJson::object())}),
                 FakeLanguageModel::Step::callTools({call("c3", "processHistory", {{"metric", "cpu_percent"}}),
                                                     call("c4", "corpusEntry", {{"processName", "helper"}})}),
                 FakeLanguageModel::Step::answer("done")});
  const JudgmentContext c = context();
  LanguageModelSession session(model, JudgmentToolbox::tools(c), "instructions");
  EXPECT_EQ(session.respondText("go").content, "done");
  EXPECT_EQ(toolOutputs(session.transcript()),
            (std::vector<std::string>{
                "baseline => " + JudgmentToolFormatter::baselineSentence("cpu_percent", c),
                "correlated => " + JudgmentToolFormatter::correlatedSentence(c),
                "processHistory => " + JudgmentToolFormatter::historySentence("cpu_percent", c, 8),
                "corpusEntry => " + JudgmentToolFormatter::corpusSentence("helper", c),
            }));
  // The model is told about all four tools with their parameters.
  const auto requests = model->requests();
  ASSERT_FALSE(requests.empty());
  // The first request to the model already carries all four tool definitions, with the corpus
  // parameters equal to CorpusToolArguments' own schema.
  const auto& definitions = requests[0].enabledToolDefinitions;
  ASSERT_EQ(definitions.size(), 4u);
  EXPECT_EQ(definitions[3].name, "corpusEntry");
  EXPECT_EQ(definitions[3].parameters, CorpusToolArguments::generationSchema());
}

TEST(JudgmentToolboxTest, ArgumentsOutsideTheSchemaFailTheRequest) {
  // The cases are a value outside the allowed set, a wrong type, a missing property and an extra
  // property. Each must throw from respondText and leave no tool output, so validation rejects the
  // call before the tool runs.
  const OrderedJson bad[] = {{{"metric", "gpu_percent"}}, {{"metric", 5}}, OrderedJson::object(),
                             {{"metric", "cpu_percent"}, {"extra", 1}}};
  for (const OrderedJson& arguments : bad) {
    auto model = std::make_shared<FakeLanguageModel>();
    model->script({FakeLanguageModel::Step::callTool("processHistory", arguments),
                   FakeLanguageModel::Step::answer("done")});
    LanguageModelSession session(model, JudgmentToolbox::tools(context()), "instructions");
    EXPECT_THROW(session.respondText("go"), GenerationError) << arguments.dump();
    EXPECT_TRUE(toolOutputs(session.transcript()).empty()) << arguments.dump();
  }
}

}  // namespace
}  // namespace quelvaris
