/*
 * Defines the argument types the model fills in for the four judgment tools, and the tools
 * themselves. Each argument type turns its schema into values three ways: fromGeneratedContent
 * reads finished content, generatedContent writes it back as an ordered JSON object, and
 * PartiallyGenerated reads a streamed object that may be incomplete, keeping the generation id and
 * whichever properties are present. Each tool's call passes its argument to one
 * JudgmentToolFormatter sentence built from the tool's own context copy. tools() builds all four
 * from one context.
 */
#include "Judgment/JudgmentToolbox.h"

#include "Foundation/Json.h"
#include "Judgment/JudgmentToolFormatter.h"

namespace quelvaris {

namespace {

// The metrics the model is offered; the answers also know gpu_percent and net_bytes_per_sec.
const std::vector<std::string> kOfferedMetrics{"cpu_percent", "memory_mb", "wakeups_per_sec", "disk_bytes_per_sec"};

// Starts a partial value that carries only the content's generation id. Callers then fill in
// whichever properties have arrived, so a type with no properties (CorrelatedToolArguments) needs
// nothing more.
template <class PartiallyGenerated>
PartiallyGenerated withID(const GeneratedContent& content) {
  PartiallyGenerated partial;
  partial.generationID = content.generationID();
  return partial;
}

}  // namespace

// The anyOf guide limits the generated string to exactly the strings in kOfferedMetrics, so
// editing that list changes which metrics the model may ask for.
GenerationSchema MetricToolArguments::generationSchema() {
  return GenerationSchema("Arguments", std::nullopt,
                          {{"metric", "The metric to read.", GenerationSchema::ValueType::string,
                            {GenerationGuide::anyOf(kOfferedMetrics)}}});
}

MetricToolArguments MetricToolArguments::fromGeneratedContent(const GeneratedContent& content) {
  // Reads the required metric. Under the Generable contract, a missing or mistyped property fails
  // decoding rather than giving an empty name.
  return MetricToolArguments{content.value<std::string>("metric")};
}

GeneratedContent MetricToolArguments::generatedContent() const {
  // An ordered object keeps the properties in declaration order, as the Generable contract asks;
  // no generation id is written.
  OrderedJson object = OrderedJson::object();
  object["metric"] = metric;
  return GeneratedContent(std::move(object));
}

MetricToolArguments::PartiallyGenerated MetricToolArguments::PartiallyGenerated::fromGeneratedContent(
    const GeneratedContent& content) {
  auto partial = withID<PartiallyGenerated>(content);
  // Stays empty while the stream has not yet produced the metric.
  partial.metric = content.optionalValue<std::string>("metric");
  return partial;
}

GenerationSchema CorpusToolArguments::generationSchema() {
  // processName has no guide, so any string is accepted, and a name with no entry is answered as
  // unknown rather than rejected.
  return GenerationSchema("Arguments", std::nullopt,
                          {{"processName", "Executable name of the process to look up, e.g. 'dasd'.",
                            GenerationSchema::ValueType::string, {}}});
}

CorpusToolArguments CorpusToolArguments::fromGeneratedContent(const GeneratedContent& content) {
  return CorpusToolArguments{content.value<std::string>("processName")};
}

GeneratedContent CorpusToolArguments::generatedContent() const {
  OrderedJson object = OrderedJson::object();
  object["processName"] = processName;
  return GeneratedContent(std::move(object));
}

CorpusToolArguments::PartiallyGenerated CorpusToolArguments::PartiallyGenerated::fromGeneratedContent(
    const GeneratedContent& content) {
  auto partial = withID<PartiallyGenerated>(content);
  partial.processName = content.optionalValue<std::string>("processName");
  return partial;
}

GenerationSchema CorrelatedToolArguments::generationSchema() {
  // An object schema with no properties, so the model calls the tool without arguments.
  return GenerationSchema("Arguments", std::nullopt, {});
}

// There is nothing to read, so any content decodes to the empty argument.
CorrelatedToolArguments CorrelatedToolArguments::fromGeneratedContent(const GeneratedContent&) { return {}; }

GeneratedContent CorrelatedToolArguments::generatedContent() const { return GeneratedContent(OrderedJson::object()); }

CorrelatedToolArguments::PartiallyGenerated CorrelatedToolArguments::PartiallyGenerated::fromGeneratedContent(
    const GeneratedContent& content) {
  // Only the generation id is carried.
  return withID<PartiallyGenerated>(content);
}

std::string ProcessHistoryTool::name() const { return "processHistory"; }

std::string ProcessHistoryTool::description() const {
  return "Recent measured values of one metric for the flagged process, oldest to newest. Use it to see what the "
         "process actually did over the detection window.";
}

// The stop token goes unused because the answer is built from the context copy in one step and
// never waits; it holds at most maxPoints (8) values.
std::string ProcessHistoryTool::call(const MetricToolArguments& arguments, std::stop_token) const {
  return JudgmentToolFormatter::historySentence(arguments.metric, context_, maxPoints);
}

std::string BaselineTool::name() const { return "baseline"; }

std::string BaselineTool::description() const {
  return "What is normal for the flagged process on one metric — its recorded baseline and how far the flagged "
         "level sits from it.";
}

std::string BaselineTool::call(const MetricToolArguments& arguments, std::stop_token) const {
  return JudgmentToolFormatter::baselineSentence(arguments.metric, context_);
}

std::string CorrelatedTool::name() const { return "correlated"; }

std::string CorrelatedTool::description() const {
  return "Other anomalous dimensions of the flagged process and the current state of causally linked processes.";
}

std::string CorrelatedTool::call(const CorrelatedToolArguments&, std::stop_token) const {
  return JudgmentToolFormatter::correlatedSentence(context_);
}

std::string CorpusTool::name() const { return "corpusEntry"; }

std::string CorpusTool::description() const {
  return "The curated identity entry for a named process: what it is, what heat implies, and the safe action. Says "
         "UNKNOWN when no entry exists.";
}

// Looks the name up in the tool's context copy alone, although the model may pass any name,
// including names outside the flagged process's context.
std::string CorpusTool::call(const CorpusToolArguments& arguments, std::stop_token) const {
  return JudgmentToolFormatter::corpusSentence(arguments.processName, context_);
}

// Each make_shared copies `context` into a separate tool, so the tools share no state and do not
// depend on the caller's context afterwards.
LanguageModel::Tools JudgmentToolbox::tools(const JudgmentContext& context) {
  return {std::make_shared<ProcessHistoryTool>(context), std::make_shared<BaselineTool>(context),
          std::make_shared<CorrelatedTool>(context), std::make_shared<CorpusTool>(context)};
}

}  // namespace quelvaris
