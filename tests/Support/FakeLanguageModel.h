#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Json.h"
#include "Foundation/Sleeper.h"
#include "LanguageModel/Generable.h"
#include "LanguageModel/LanguageModel.h"
#include "LanguageModel/Transcript.h"

namespace quelvaris::testing {

// A scripted language model. Every turn any session on it asks for takes the next scripted step, in order, across
// all sessions; the model records each turn's request. A turn with no step left fails with std::logic_error.
//
//   auto model = std::make_shared<FakeLanguageModel>();
//   model->script({FakeLanguageModel::Step::callTool("baseline", {{"metric", "cpu_percent"}}),
//                  FakeLanguageModel::Step::answer(card)});
//
// Thread-safe: sessions may run on other threads while the test scripts and reads.
class FakeLanguageModel final : public LanguageModel {
 public:
  class Step {
   public:
    // Answers with `text` (for a request with a schema: the JSON text of the value).
    static Step answer(std::string text);
    static Step answer(const GeneratedContent& content) { return answer(content.jsonText()); }
    template <Generable T>
    static Step answer(const T& value) {
      return answer(value.generatedContent());
    }
    // Calls one tool with these arguments (call ids are "call-1", "call-2", ... in script order).
    static Step callTool(std::string toolName, OrderedJson arguments = OrderedJson::object());
    // Calls several tools in one turn.
    static Step callTools(std::vector<Transcript::ToolCall> calls);
    // Throws `error` from the turn.
    static Step fail(std::exception_ptr error);
    template <class E>
    static Step fail(E error) {
      return fail(std::make_exception_ptr(std::move(error)));
    }
    // Blocks until the request's stop token is requested, then throws GenerationError(cancelled).
    static Step hangUntilCancelled();

    // Waits `seconds` on the model's sleeper before the step acts; a stop request during the wait ends the turn
    // with GenerationError(cancelled).
    Step after(double seconds) &&;

   private:
    friend class FakeLanguageModel;
    enum class Action { answer, callTools, fail, hang };
    Action action = Action::answer;
    std::string text;
    std::vector<Transcript::ToolCall> calls;
    std::exception_ptr error;
    double delaySeconds = 0;
  };

  // Fixed token counts per kind of thing counted.
  struct TokenCounts {
    std::int64_t instructions = 0;
    std::int64_t schema = 0;
    std::int64_t prompt = 0;
    std::int64_t tools = 0;
  };

  // `sleeper` serves the steps' delays; SystemSleeper by default (keep real delays to a few milliseconds).
  explicit FakeLanguageModel(Sleeper& sleeper = SystemSleeper::shared());
  ~FakeLanguageModel() override;

  // Appends steps to the script.
  void script(std::vector<Step> steps);
  // Available by default.
  void setAvailability(ModelAvailability availability);
  // Both capabilities by default.
  void setCapabilities(LanguageModelCapabilities capabilities);
  // Offers token counting with this context size and these counts; with `counts` nullopt every count fails
  // with GenerationError(tokenCountingUnavailable). Not offered by default.
  void offerTokenCounting(std::optional<std::int64_t> contextSize, std::optional<TokenCounts> counts);
  // Makes makeExecutor() throw `error` (a session's first request then fails with it).
  void failExecutorCreation(std::exception_ptr error);

  // Every turn's request, in order.
  std::vector<LanguageModelExecutorGenerationRequest> requests() const;
  // How many turns ended because their stop token was requested.
  int cancelledTurns() const;
  // How many scripted steps are still waiting.
  std::size_t remainingSteps() const;

  ModelAvailability availability() const override;
  LanguageModelCapabilities capabilities() const override;
  std::unique_ptr<LanguageModelExecutor> makeExecutor() const override;
  bool offersTokenCounting() const override;
  std::optional<std::int64_t> contextSize() const override;
  std::int64_t tokenCount(const Instructions& instructions) const override;
  std::int64_t tokenCount(const GenerationSchema& schema) const override;
  std::int64_t tokenCount(std::string_view prompt) const override;
  std::int64_t tokenCount(const Tools& tools) const override;

 private:
  struct State;
  class Executor;
  std::int64_t count(std::int64_t TokenCounts::*field) const;

  std::shared_ptr<State> state_;
};

}  // namespace quelvaris::testing
