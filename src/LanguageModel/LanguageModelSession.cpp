/*
 * Runs a request against one model and records it in a shared transcript. run takes the busy flag,
 * checks cancellation and availability, records the prompt, then loops over turns of the executor.
 * Each turn gathers answer text and tool calls from the channel's events, runs the tools through
 * callTool and appends their outputs before the next turn. respond and respondText wrap run;
 * respond also decodes the text and checks it against a schema. transcript_ is read by other
 * threads, so it is only touched under mutex_, while executor_ is created lazily by the request
 * that holds the busy flag.
 */
#include "LanguageModel/LanguageModelSession.h"

#include <exception>

#include "Foundation/Json.h"
#include "LanguageModel/GenerationError.h"

namespace quelvaris {

namespace {

// Every place that notices a stop request calls this, so each cancellation reports the same kind
// and message.
[[noreturn]] void cancelled() { throw GenerationError(GenerationError::Kind::cancelled, "the request was cancelled"); }

// Clears the session's busy flag however the request ends.
class RespondingGuard {
 public:
  explicit RespondingGuard(std::atomic<bool>& flag) : flag_(flag) {
    // exchange returns the previous value, so only the caller that turns the flag from false to
    // true goes on. A second request sees true and throws from the constructor; no destructor then
    // runs, so the first request's flag stays set.
    if (flag_.exchange(true)) {
      throw GenerationError(GenerationError::Kind::concurrentRequests, "the session is already answering");
    }
  }
  // Runs on return and on every exception out of run, so a failed request does not leave the
  // session marked busy.
  ~RespondingGuard() { flag_.store(false); }
  RespondingGuard(const RespondingGuard&) = delete;
  RespondingGuard& operator=(const RespondingGuard&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

// The instructions become the transcript's first entry, with the tool definitions taken once here;
// run asks every tool for its definition again on each request.
LanguageModelSession::LanguageModelSession(std::shared_ptr<const LanguageModel> model, LanguageModel::Tools tools,
                                           std::string instructions)
    : model_(std::move(model)), tools_(std::move(tools)) {
  Transcript::Instructions entry;
  entry.segments.push_back(Transcript::TextSegment{std::move(instructions)});
  for (const auto& tool : tools_) entry.toolDefinitions.push_back(tool->definition());
  transcript_.entries.push_back(std::move(entry));
}

Response<GeneratedContent> LanguageModelSession::respond(std::string_view prompt, const GenerationSchema& schema,
                                                         const RespondOptions& options, std::stop_token stop) {
  const std::string text = run(prompt, schema, options, stop);
  // Parsing the text as JSON and validating it can each throw, and either exception leaves the
  // session through here.
  GeneratedContent content = GeneratedContent::fromJsonText(text);
  schema.validate(content);
  // The same decoded content serves as both the value and the raw content.
  return Response<GeneratedContent>{content, content};
}

Response<std::string> LanguageModelSession::respondText(std::string_view prompt, const RespondOptions& options,
                                                        std::stop_token stop) {
  std::string text = run(prompt, std::nullopt, options, stop);
  // The plain text is wrapped as a JSON value, so raw content exists even without a schema.
  GeneratedContent raw{OrderedJson(text)};
  return Response<std::string>{std::move(text), std::move(raw)};
}

Transcript LanguageModelSession::transcript() const {
  // The copy is made under the lock, so a reader on another thread never sees entries while run is
  // appending to them.
  std::lock_guard lock(mutex_);
  return transcript_;
}

void LanguageModelSession::append(Transcript::Entry entry) {
  std::lock_guard lock(mutex_);
  transcript_.entries.push_back(std::move(entry));
}

LanguageModelExecutor& LanguageModelSession::executor() {
  // Only the request holding the busy flag gets here, so no lock is needed around the lazy creation.
  if (!executor_) executor_ = model_->makeExecutor();
  return *executor_;
}

std::string LanguageModelSession::callTool(const Transcript::ToolCall& call, std::stop_token stop) const {
  for (const auto& tool : tools_) {
    // Tools are matched by name and the first match wins; validation happens outside the try, so a
    // bad argument throws whatever validate throws, not toolCallFailed.
    if (tool->name() != call.toolName) continue;
    tool->parameters().validate(call.arguments);
    try {
      return tool->call(call.arguments, stop);
    } catch (const std::exception& error) {
      // A tool that fails because the stop was requested is reported as cancelled rather than as a
      // failed tool.
      if (stop.stop_requested()) cancelled();
      throw GenerationError(GenerationError::Kind::toolCallFailed, call.toolName + ": " + error.what());
    }
  }
  throw GenerationError(GenerationError::Kind::toolCallFailed, "the model called an unknown tool '" +
                                                                   call.toolName + "'");
}

std::string LanguageModelSession::run(std::string_view prompt, const std::optional<GenerationSchema>& schema,
                                      const RespondOptions& options, std::stop_token stop) {
  // The guard comes first, so a concurrent request fails before anything is appended to the
  // transcript.
  RespondingGuard guard(responding_);
  if (stop.stop_requested()) cancelled();
  const ModelAvailability availability = model_->availability();
  if (const auto& reason = availability.unavailableReason()) {
    throw GenerationError(GenerationError::Kind::modelUnavailable, std::string(ModelAvailability::text(*reason)));
  }

  // The prompt is recorded before any turn, so the transcript keeps it even when the request later
  // fails.
  append(Transcript::Prompt{{Transcript::TextSegment{std::string(prompt)}}, options.options, schema});
  LanguageModelExecutorGenerationRequest request;
  for (const auto& tool : tools_) request.enabledToolDefinitions.push_back(tool->definition());
  request.schema = schema;
  request.includeSchemaInPrompt = options.includeSchemaInPrompt;
  request.options = options.options;
  request.contextOptions = options.contextOptions;
  request.metadata = options.metadata;

  LanguageModelExecutor& modelExecutor = executor();
  // Round runs from 0 to maximumToolRounds inclusive: with 16, rounds 0 to 15 may run tools and
  // round 16 is the 17th and last turn to answer.
  for (int round = 0; round <= maximumToolRounds; ++round) {
    // The transcript is copied anew each turn, so the request carries the tool outputs appended in
    // the previous round.
    request.transcript = transcript();
    LanguageModelExecutorGenerationChannel channel;
    try {
      modelExecutor.respond(request, *model_, channel, stop);
    } catch (...) {
      // An executor exception thrown while a stop is requested becomes cancelled; any other is
      // rethrown unchanged.
      if (stop.stop_requested()) cancelled();
      throw;
    }
    // A stop that arrives after the executor returns discards its output instead of recording it.
    if (stop.stop_requested()) cancelled();

    std::string text;
    Transcript::ToolCalls toolCalls;
    // Text from several response events is concatenated in order, and calls from several tool-call
    // events are gathered in order.
    for (const auto& event : channel.events()) {
      if (const auto* response = std::get_if<LanguageModelExecutorGenerationChannel::ResponseEvent>(&event)) {
        text += response->action.text;
      } else {
        const auto& calls = std::get<LanguageModelExecutorGenerationChannel::ToolCallsEvent>(event).calls;
        toolCalls.calls.insert(toolCalls.calls.end(), calls.begin(), calls.end());
      }
    }
    // Any tool call makes the turn a tool turn and its text is dropped; a turn with no events
    // records and returns an empty answer.
    if (toolCalls.calls.empty()) {
      append(Transcript::Response{{Transcript::TextSegment{text}}});
      return text;
    }
    // On the last round the calls are neither recorded nor run before the request fails.
    if (round == maximumToolRounds) break;
    // The calls are recorded before any output, so each ToolOutput entry follows the ToolCalls
    // entry it answers.
    append(toolCalls);
    for (const auto& call : toolCalls.calls) {
      // Checked before each tool, so a stop skips the calls that remain.
      if (stop.stop_requested()) cancelled();
      std::string output = callTool(call, stop);
      append(Transcript::ToolOutput{call.id, call.toolName, {Transcript::TextSegment{std::move(output)}}});
    }
  }
  throw GenerationError(GenerationError::Kind::toolCallFailed, "the model was still calling tools after " +
                                                                   std::to_string(maximumToolRounds) + " rounds");
}

}  // namespace quelvaris
