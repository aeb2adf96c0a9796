#pragma once

#include <stop_token>

#include "LanguageModel/LanguageModelExecutorGenerationChannel.h"
#include "LanguageModel/LanguageModelExecutorGenerationRequest.h"
#include "LanguageModel/Transcript.h"

namespace quelvaris {

class LanguageModel;

// The working half of a model: answers the turns of a session's requests.
class LanguageModelExecutor {
 public:
  virtual ~LanguageModelExecutor() = default;

  // Answers one turn of `request` by sending events on `channel`: text for the response (for a request with a
  // schema, the JSON text of the generated value), or tool calls. May block. Once `stop` is requested it must
  // return or throw promptly; the session then reports GenerationError(cancelled) whatever happened. Refusals of
  // the request are LanguageModelError; any other exception fails the request as it stands.
  virtual void respond(const LanguageModelExecutorGenerationRequest& request, const LanguageModel& model,
                       LanguageModelExecutorGenerationChannel& channel, std::stop_token stop) = 0;

  // Prepares for a request ahead of time. Does nothing unless a model needs it.
  virtual void prewarm(const LanguageModel& model, const Transcript& transcript) {
    (void)model;
    (void)transcript;
  }
};

}  // namespace quelvaris
