#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "Escalation/ExpertResult.h"
#include "Foundation/Sleeper.h"
#include "LanguageModel/LanguageModel.h"
#include "Transport/HttpTransport.h"
#include "Transport/ServerOverridePolicy.h"

namespace quelvaris {

// The remote expert service offered as a language model, so code that works with sessions can put the service
// where a model would be. The prompt must be a JSON-encoded triage payload; the answer is the expert result as one
// JSON text (the wire keys, sorted, slashes unescaped). Each response is exactly one escalation: submit, then poll
// 20 times, 2 seconds apart. Nothing carries over between responses. The model supports neither generation
// schemas nor tool calling.
class QuelvarisBackendModel final : public LanguageModel {
 public:
  struct Configuration {
    std::string baseURL;
    std::string bearerToken;
    std::filesystem::path sendLogDirectory;
    friend bool operator==(const Configuration&, const Configuration&) = default;
  };

  static constexpr std::int64_t kPollAttempts = 20;
  static constexpr double kPollIntervalSeconds = 2;

  // Answers one request (one escalation) at a time for a session.
  class Executor final : public LanguageModelExecutor {
   public:
    explicit Executor(Configuration configuration, HttpTransport& transport = ServerOverridePolicy::sharedTransport(),
                      Sleeper& sleeper = SystemSleeper::shared());

    // Refuses a request with a schema (unsupportedCapability, guided generation), then one with enabled tools
    // (unsupportedCapability, tool calling), then one whose last prompt is missing, empty or not a triage payload
    // (unsupportedTranscriptContent); each a LanguageModelError with the fixed texts below and no metadata.
    // Otherwise records the payload in a new send log on the configured folder, escalates it under a fresh key,
    // awaits the result (20 attempts, 2 s apart) and sends one response event with the whole responseText() and
    // its token estimate. Every error of the escalation client and the transport passes on unchanged; nothing is
    // sent on the channel before the result is complete.
    void respond(const LanguageModelExecutorGenerationRequest& request, const LanguageModel& model,
                 LanguageModelExecutorGenerationChannel& channel, std::stop_token stop) override;

    const Configuration& configuration() const { return configuration_; }

   private:
    Configuration configuration_;
    HttpTransport* transport_;
    Sleeper* sleeper_;
  };

  static constexpr const char* kGuidedGenerationRefusal =
      "The Quelvaris backend returns a fixed expert-diagnosis shape; it cannot honor arbitrary generation schemas.";
  static constexpr const char* kToolCallingRefusal =
      "The Quelvaris backend runs no client-side tools; its grounding is server-side web search, returned as "
      "citations.";
  static constexpr const char* kTranscriptRefusal =
      "The prompt must be a JSON-encoded PayloadComposer.TriagePayload \xE2\x80\x94 the provider contract mirrors "
      "the direct /api/v1/triage transport.";

  // `transport` and `sleeper` must outlive the model and its executors.
  explicit QuelvarisBackendModel(Configuration configuration,
                                 HttpTransport& transport = ServerOverridePolicy::sharedTransport(),
                                 Sleeper& sleeper = SystemSleeper::shared());

  const Configuration& configuration() const { return configuration_; }
  // What each executor is created with.
  const Configuration& executorConfiguration() const { return configuration_; }

  // Always available: whether the service answers shows only when a request is made.
  ModelAvailability availability() const override;
  // Neither guided generation nor tool calling.
  LanguageModelCapabilities capabilities() const override;
  std::unique_ptr<LanguageModelExecutor> makeExecutor() const override;

  // The text segments of the transcript's last prompt, joined with "\n"; nullopt when there is no prompt or the
  // joined text is empty. Earlier prompts are never consulted.
  static std::optional<std::string> lastPromptText(const Transcript& transcript);
  // The result as compact JSON with the wire keys, sorted at every level, absent fields left out, "evidence"
  // always present and "/" unescaped. Throws JsonError when a text is not valid UTF-8.
  static std::string responseText(const ExpertResult& result);
  // The text's length in characters (grapheme clusters) divided by 4, rounded down, but at least 1.
  static std::int64_t tokenEstimate(const std::string& text);

 private:
  Configuration configuration_;
  HttpTransport* transport_;
  Sleeper* sleeper_;
};

}  // namespace quelvaris

template <>
struct std::hash<quelvaris::QuelvarisBackendModel::Configuration> {
  std::size_t operator()(const quelvaris::QuelvarisBackendModel::Configuration& configuration) const noexcept;
};
