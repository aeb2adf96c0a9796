/*
 * Presents the remote expert service behind the language-model interface. The model only holds the
 * configuration and the borrowed transport and sleeper, and each executor it makes copies them. An
 * executor's respond refuses unsupported requests and reads the last prompt as a triage payload.
 * It then runs one escalation through a newly built client and send log, and emits the serialized
 * result as one response event.
 */
#include "Escalation/QuelvarisBackendModel.h"

#include <algorithm>
#include <ranges>

#include "Escalation/EscalationClient.h"
#include "Escalation/TriagePayload.h"
#include "Foundation/Json.h"
#include "Foundation/UUID.h"
#include "Foundation/Unicode.h"
#include "LanguageModel/LanguageModelError.h"
#include "Transport/SendLog.h"

namespace quelvaris {
namespace {

using Capability = LanguageModelCapabilities::Capability;

// Both a missing prompt and text that does not parse as a triage payload become nullopt; only
// JsonError is caught, so any other exception from parsing propagates.
std::optional<TriagePayload> readPayload(const std::optional<std::string>& prompt) {
  if (!prompt) return std::nullopt;
  try {
    return TriagePayload::fromJson(json::parse(*prompt));
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

}  // namespace

QuelvarisBackendModel::QuelvarisBackendModel(Configuration configuration, HttpTransport& transport, Sleeper& sleeper)
    : configuration_(std::move(configuration)), transport_(&transport), sleeper_(&sleeper) {}

ModelAvailability QuelvarisBackendModel::availability() const { return ModelAvailability::available(); }

LanguageModelCapabilities QuelvarisBackendModel::capabilities() const { return LanguageModelCapabilities(std::vector<Capability>{}); }

std::unique_ptr<LanguageModelExecutor> QuelvarisBackendModel::makeExecutor() const {
  return std::make_unique<Executor>(configuration_, *transport_, *sleeper_);
}

std::optional<std::string> QuelvarisBackendModel::lastPromptText(const Transcript& transcript) {
  // Walks the entries from the end, so the first Prompt met is the last one; an empty joined text
  // ends the search instead of falling back to an earlier prompt.
  for (const auto& entry : std::views::reverse(transcript.entries)) {
    if (const auto* prompt = std::get_if<Transcript::Prompt>(&entry)) {
      std::string text = Transcript::joinedText(prompt->segments, "\n");
      if (text.empty()) return std::nullopt;
      return text;
    }
  }
  return std::nullopt;
}

std::string QuelvarisBackendModel::responseText(const ExpertResult& result) {
  // Json keeps its keys sorted (at every level), and nlohmann never escapes "/".
  Json sorted = result.toWireJson();
  return json::dump(sorted);
}

std::int64_t QuelvarisBackendModel::tokenEstimate(const std::string& text) {
  // Example: a 10-grapheme text gives 10 / 4 = 2 tokens; a 3-grapheme or empty text would give 0
  // and is raised to 1.
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(unicode::graphemeCount(text) / 4));
}

QuelvarisBackendModel::Executor::Executor(Configuration configuration, HttpTransport& transport, Sleeper& sleeper)
    : configuration_(std::move(configuration)), transport_(&transport), sleeper_(&sleeper) {}

void QuelvarisBackendModel::Executor::respond(const LanguageModelExecutorGenerationRequest& request,
                                              const LanguageModel&, LanguageModelExecutorGenerationChannel& channel,
                                              std::stop_token stop) {
  // The schema is checked before the tools, so a request carrying both is refused for guided
  // generation.
  if (request.schema) {
    throw LanguageModelError::unsupportedCapability(Capability::guidedGeneration, kGuidedGenerationRefusal);
  }
  if (!request.enabledToolDefinitions.empty()) {
    throw LanguageModelError::unsupportedCapability(Capability::toolCalling, kToolCallingRefusal);
  }
  // The reader's own error is not passed on: the caller learns only that the prompt is not a payload.
  auto payload = readPayload(lastPromptText(request.transcript));
  if (!payload) throw LanguageModelError::unsupportedTranscriptContent({}, kTranscriptRefusal);

  // The send log and the client are built anew on each call, so no state carries over between
  // responses.
  auto sendLog = std::make_shared<SendLog>(configuration_.sendLogDirectory);
  EscalationClient client(configuration_.baseURL, configuration_.bearerToken, sendLog, *transport_, *sleeper_);
  // Each escalation gets a fresh random idempotency key, so calling respond again submits anew.
  auto accepted = client.escalate(*payload, UUID::random(), stop);
  ExpertResult result = client.awaitResult(accepted.id, kPollAttempts, kPollIntervalSeconds, stop);

  std::string text = responseText(result);
  std::int64_t tokens = tokenEstimate(text);
  channel.send(LanguageModelExecutorGenerationChannel::ResponseEvent{
      std::nullopt, LanguageModelExecutorGenerationChannel::AppendText{std::move(text), std::nullopt, tokens}});
}

}  // namespace quelvaris

std::size_t std::hash<quelvaris::QuelvarisBackendModel::Configuration>::operator()(
    const quelvaris::QuelvarisBackendModel::Configuration& configuration) const noexcept {
  std::size_t seed = std::hash<std::string>()(configuration.baseURL);
  // Folds each further member hash into the seed; the same three fields that operator== compares
  // feed the hash, so equal configurations hash equally.
  auto combine = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  combine(std::hash<std::string>()(configuration.bearerToken));
  combine(std::filesystem::hash_value(configuration.sendLogDirectory));
  return seed;
}
