#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "Judgment/JudgmentContext.h"
#include "LanguageModel/GeneratedContent.h"
#include "LanguageModel/GenerationSchema.h"
#include "LanguageModel/LanguageModel.h"
#include "LanguageModel/Tool.h"

namespace quelvaris {

// The arguments of the processHistory and baseline tools: the metric to read. The schema offers the model four of
// the six metrics; the answers accept all six.
struct MetricToolArguments {
  std::string metric;

  struct PartiallyGenerated {
    std::optional<std::string> generationID;
    std::optional<std::string> metric;
    static PartiallyGenerated fromGeneratedContent(const GeneratedContent& content);
  };

  static GenerationSchema generationSchema();
  static MetricToolArguments fromGeneratedContent(const GeneratedContent& content);
  GeneratedContent generatedContent() const;
};

// The arguments of the corpusEntry tool: the executable name to look up.
struct CorpusToolArguments {
  std::string processName;

  struct PartiallyGenerated {
    std::optional<std::string> generationID;
    std::optional<std::string> processName;
    static PartiallyGenerated fromGeneratedContent(const GeneratedContent& content);
  };

  static GenerationSchema generationSchema();
  static CorpusToolArguments fromGeneratedContent(const GeneratedContent& content);
  GeneratedContent generatedContent() const;
};

// The correlated tool takes no arguments.
struct CorrelatedToolArguments {
  struct PartiallyGenerated {
    std::optional<std::string> generationID;
    static PartiallyGenerated fromGeneratedContent(const GeneratedContent& content);
  };

  static GenerationSchema generationSchema();
  static CorrelatedToolArguments fromGeneratedContent(const GeneratedContent& content);
  GeneratedContent generatedContent() const;
};

// Each tool holds its own copy of the context and answers with one plain-English text; answering never fails and
// reads nothing but that copy, so a session may call the tools from any thread, concurrently.

// "processHistory": the recent values of one metric (the last 8 points).
class ProcessHistoryTool final : public GenerableTool<MetricToolArguments> {
 public:
  static constexpr int maxPoints = 8;
  explicit ProcessHistoryTool(JudgmentContext context) : context_(std::move(context)) {}
  std::string name() const override;
  std::string description() const override;
  using GenerableTool::call;
  std::string call(const MetricToolArguments& arguments, std::stop_token stop) const override;

 private:
  JudgmentContext context_;
};

// "baseline": the usual level of one metric and how far the flagged level sits from it.
class BaselineTool final : public GenerableTool<MetricToolArguments> {
 public:
  explicit BaselineTool(JudgmentContext context) : context_(std::move(context)) {}
  std::string name() const override;
  std::string description() const override;
  using GenerableTool::call;
  std::string call(const MetricToolArguments& arguments, std::stop_token stop) const override;

 private:
  JudgmentContext context_;
};

// "correlated": the other observations of this tick and the state of causally linked processes.
class CorrelatedTool final : public GenerableTool<CorrelatedToolArguments> {
 public:
  explicit CorrelatedTool(JudgmentContext context) : context_(std::move(context)) {}
  std::string name() const override;
  std::string description() const override;
  using GenerableTool::call;
  std::string call(const CorrelatedToolArguments& arguments, std::stop_token stop) const override;

 private:
  JudgmentContext context_;
};

// "corpusEntry": the curated entry of a named process, from the context only.
class CorpusTool final : public GenerableTool<CorpusToolArguments> {
 public:
  explicit CorpusTool(JudgmentContext context) : context_(std::move(context)) {}
  std::string name() const override;
  std::string description() const override;
  using GenerableTool::call;
  std::string call(const CorpusToolArguments& arguments, std::stop_token stop) const override;

 private:
  JudgmentContext context_;
};

namespace JudgmentToolbox {

// The four tools, each with a copy of `context`, in the order processHistory, baseline, correlated, corpusEntry.
LanguageModel::Tools tools(const JudgmentContext& context);

}  // namespace JudgmentToolbox
}  // namespace quelvaris
