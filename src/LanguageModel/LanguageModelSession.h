#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "LanguageModel/Generable.h"
#include "LanguageModel/GeneratedContent.h"
#include "LanguageModel/GenerationSchema.h"
#include "LanguageModel/LanguageModel.h"
#include "LanguageModel/RespondOptions.h"
#include "LanguageModel/Transcript.h"

namespace quelvaris {

// A conversation with one model: fixed instructions and tools, then requests, each recorded in the transcript.
//
// A request runs in turns. Each turn hands the model's executor the transcript, the tools and the schema; the
// executor either answers (the request ends) or calls tools, which the session runs in order, recording each
// call and output, before the next turn. A request that is still calling tools after `maximumToolRounds` turns
// fails. With a schema, the answer must be the JSON text of a value that conforms to it.
//
// Every failure is thrown: GenerationError (modelUnavailable when the model is not available, concurrentRequests
// when the session is already answering, decodingFailure for an answer that does not fit the schema or the type,
// toolCallFailed, cancelled when `stop` is requested), LanguageModelError for a model's refusal, or whatever the
// executor throws. A session answers one request at a time; it may be used from any thread.
class LanguageModelSession {
 public:
  static constexpr int maximumToolRounds = 16;

  LanguageModelSession(std::shared_ptr<const LanguageModel> model, LanguageModel::Tools tools,
                       std::string instructions);

  // Asks the model to answer `prompt` with a complete value of T.
  template <Generable T>
  Response<T> respond(std::string_view prompt, const RespondOptions& options = {}, std::stop_token stop = {}) {
    Response<GeneratedContent> raw = respond(prompt, T::generationSchema(), options, stop);
    return Response<T>{T::fromGeneratedContent(raw.content), raw.rawContent};
  }

  // Asks the model to answer `prompt` with content that conforms to `schema`.
  Response<GeneratedContent> respond(std::string_view prompt, const GenerationSchema& schema,
                                     const RespondOptions& options = {}, std::stop_token stop = {});

  // Asks the model to answer `prompt` in plain text (no schema). The raw content is the text as a JSON string.
  Response<std::string> respondText(std::string_view prompt, const RespondOptions& options = {},
                                    std::stop_token stop = {});

  const std::shared_ptr<const LanguageModel>& model() const { return model_; }
  const LanguageModel::Tools& tools() const { return tools_; }
  // A copy of the transcript so far.
  Transcript transcript() const;
  bool isResponding() const { return responding_.load(); }

 private:
  std::string run(std::string_view prompt, const std::optional<GenerationSchema>& schema,
                  const RespondOptions& options, std::stop_token stop);
  LanguageModelExecutor& executor();
  std::string callTool(const Transcript::ToolCall& call, std::stop_token stop) const;
  void append(Transcript::Entry entry);

  std::shared_ptr<const LanguageModel> model_;
  LanguageModel::Tools tools_;
  std::atomic<bool> responding_{false};
  mutable std::mutex mutex_;
  Transcript transcript_;
  std::unique_ptr<LanguageModelExecutor> executor_;
};

}  // namespace quelvaris
