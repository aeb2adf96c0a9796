/*
 * Plays back a queue of scripted steps as language model responses for tests. The model and every
 * executor it makes share one State through a shared_ptr, guarded by its mutex, so steps scripted
 * after an executor exists still reach it, and the test can read the recorded requests and
 * cancellation counts. Each respond() records the request, pops the front step, waits out its
 * delay through the Sleeper, and then answers, calls tools, rethrows an error or blocks until the
 * stop token fires. A cancellation during a delay or a hang is counted and thrown as a cancelled
 * GenerationError.
 */
#include "Support/FakeLanguageModel.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "Foundation/Json.h"
#include "LanguageModel/GenerationError.h"

namespace quelvaris::testing {

struct FakeLanguageModel::State {
  explicit State(Sleeper& sleeper) : sleeper(sleeper) {}

  Sleeper& sleeper;
  mutable std::mutex mutex;
  std::deque<Step> steps;
  // Numbers tool calls scripted without an id, continuing across script() calls: call-1, call-2,
  // and so on.
  int nextCallID = 1;
  ModelAvailability availability = ModelAvailability::available();
  LanguageModelCapabilities capabilities{{LanguageModelCapabilities::Capability::guidedGeneration,
                                          LanguageModelCapabilities::Capability::toolCalling}};
  bool countsTokens = false;
  std::optional<std::int64_t> contextSize;
  std::optional<TokenCounts> tokenCounts;
  // When set, makeExecutor rethrows it instead of making an executor.
  std::exception_ptr executorError;
  std::vector<LanguageModelExecutorGenerationRequest> requests;
  int cancelledTurns = 0;

  void noteCancelled() {
    std::lock_guard lock(mutex);
    ++cancelledTurns;
  }
};

namespace {

[[noreturn]] void cancelled() { throw GenerationError(GenerationError::Kind::cancelled, "the request was cancelled"); }

}  // namespace

class FakeLanguageModel::Executor final : public LanguageModelExecutor {
 public:
  explicit Executor(std::shared_ptr<State> state) : state_(std::move(state)) {}

  void respond(const LanguageModelExecutorGenerationRequest& request, const LanguageModel&,
               LanguageModelExecutorGenerationChannel& channel, std::stop_token stop) override {
    Step step;
    {
      std::lock_guard lock(state_->mutex);
      // The request is recorded before the empty check, so a call with no step left still shows up
      // in requests().
      state_->requests.push_back(request);
      if (state_->steps.empty()) throw std::logic_error("FakeLanguageModel: no scripted step left");
      // The step is taken out under the lock and run without it, so a delayed or hanging step does
      // not block the test's queries from another thread.
      step = std::move(state_->steps.front());
      state_->steps.pop_front();
    }
    // sleep returns false when the stop token cuts the delay short; the step has already been
    // consumed by then.
    if (step.delaySeconds > 0 && !state_->sleeper.sleep(step.delaySeconds, stop)) {
      state_->noteCancelled();
      cancelled();
    }
    switch (step.action) {
      case Step::Action::answer: {
        // A rough count of one token per four characters, at least 1: a 10-character answer gives
        // 2, an empty one gives 1.
        const auto tokens = std::max<std::int64_t>(1, std::int64_t(step.text.size() / 4));
        channel.send(LanguageModelExecutorGenerationChannel::ResponseEvent{
            std::nullopt, {std::move(step.text), std::nullopt, tokens}});
        return;
      }
      case Step::Action::callTools:
        channel.send(LanguageModelExecutorGenerationChannel::ToolCallsEvent{std::move(step.calls)});
        return;
      case Step::Action::fail:
        std::rethrow_exception(step.error);
      case Step::Action::hang: {
        // A private condition variable that nothing notifies, with a predicate that is always
        // false, so only a stop request ends the wait.
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        woken.wait(lock, stop, [] { return false; });
        state_->noteCancelled();
        cancelled();
      }
    }
  }

 private:
  std::shared_ptr<State> state_;
};

FakeLanguageModel::Step FakeLanguageModel::Step::answer(std::string text) {
  Step step;
  step.action = Action::answer;
  step.text = std::move(text);
  return step;
}

FakeLanguageModel::Step FakeLanguageModel::Step::callTool(std::string toolName, OrderedJson arguments) {
  // The empty id is filled in by script().
  return callTools({Transcript::ToolCall{"", std::move(toolName), GeneratedContent(std::move(arguments))}});
}

FakeLanguageModel::Step FakeLanguageModel::Step::callTools(std::vector<Transcript::ToolCall> calls) {
  Step step;
  step.action = Action::callTools;
  step.calls = std::move(calls);
  return step;
}

FakeLanguageModel::Step FakeLanguageModel::Step::fail(std::exception_ptr error) {
  Step step;
  step.action = Action::fail;
  step.error = std::move(error);
  return step;
}

FakeLanguageModel::Step FakeLanguageModel::Step::hangUntilCancelled() {
  Step step;
  step.action = Action::hang;
  return step;
}

// Rvalue-qualified so it chains onto a factory, as in Step::answer("hi").after(2).
FakeLanguageModel::Step FakeLanguageModel::Step::after(double seconds) && {
  delaySeconds = seconds;
  return std::move(*this);
}

FakeLanguageModel::FakeLanguageModel(Sleeper& sleeper) : state_(std::make_shared<State>(sleeper)) {}

FakeLanguageModel::~FakeLanguageModel() = default;

void FakeLanguageModel::script(std::vector<Step> steps) {
  std::lock_guard lock(state_->mutex);
  for (Step& step : steps) {
    for (Transcript::ToolCall& call : step.calls) {
      if (call.id.empty()) call.id = "call-" + std::to_string(state_->nextCallID++);
    }
    state_->steps.push_back(std::move(step));
  }
}

void FakeLanguageModel::setAvailability(ModelAvailability availability) {
  std::lock_guard lock(state_->mutex);
  state_->availability = availability;
}

void FakeLanguageModel::setCapabilities(LanguageModelCapabilities capabilities) {
  std::lock_guard lock(state_->mutex);
  state_->capabilities = std::move(capabilities);
}

// Counting can be offered without counts, in which case offersTokenCounting() is true while every
// tokenCount call throws.
void FakeLanguageModel::offerTokenCounting(std::optional<std::int64_t> contextSize, std::optional<TokenCounts> counts) {
  std::lock_guard lock(state_->mutex);
  state_->countsTokens = true;
  state_->contextSize = contextSize;
  state_->tokenCounts = counts;
}

void FakeLanguageModel::failExecutorCreation(std::exception_ptr error) {
  std::lock_guard lock(state_->mutex);
  state_->executorError = std::move(error);
}

std::vector<LanguageModelExecutorGenerationRequest> FakeLanguageModel::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

int FakeLanguageModel::cancelledTurns() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelledTurns;
}

std::size_t FakeLanguageModel::remainingSteps() const {
  std::lock_guard lock(state_->mutex);
  return state_->steps.size();
}

ModelAvailability FakeLanguageModel::availability() const {
  std::lock_guard lock(state_->mutex);
  return state_->availability;
}

LanguageModelCapabilities FakeLanguageModel::capabilities() const {
  std::lock_guard lock(state_->mutex);
  return state_->capabilities;
}

std::unique_ptr<LanguageModelExecutor> FakeLanguageModel::makeExecutor() const {
  std::lock_guard lock(state_->mutex);
  // A stored error is rethrown on every call until failExecutorCreation is called again.
  if (state_->executorError) std::rethrow_exception(state_->executorError);
  return std::make_unique<Executor>(state_);
}

bool FakeLanguageModel::offersTokenCounting() const {
  std::lock_guard lock(state_->mutex);
  return state_->countsTokens;
}

std::optional<std::int64_t> FakeLanguageModel::contextSize() const {
  std::lock_guard lock(state_->mutex);
  return state_->contextSize;
}

// The member pointer picks which of the scripted counts to return. Without offerTokenCounting, or
// with no counts given, every count throws tokenCountingUnavailable.
std::int64_t FakeLanguageModel::count(std::int64_t TokenCounts::*field) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->countsTokens || !state_->tokenCounts) {
    throw GenerationError(GenerationError::Kind::tokenCountingUnavailable, "scripted to fail");
  }
  return (*state_->tokenCounts).*field;
}

std::int64_t FakeLanguageModel::tokenCount(const Instructions&) const { return count(&TokenCounts::instructions); }
std::int64_t FakeLanguageModel::tokenCount(const GenerationSchema&) const { return count(&TokenCounts::schema); }
std::int64_t FakeLanguageModel::tokenCount(std::string_view) const { return count(&TokenCounts::prompt); }
std::int64_t FakeLanguageModel::tokenCount(const Tools&) const { return count(&TokenCounts::tools); }

}  // namespace quelvaris::testing
