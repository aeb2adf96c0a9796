/*
 * Produces the diagnosis card for one anomaly. judge finds the curated entry, first in the
 * context's entries and then in the knowledge map. It routes the anomaly and returns a fixed card,
 * a map-only card or a model-written card with its tier clamped, and a missing model or any
 * failure falls back to the map-only card. pccUpgrade runs EscalationPolicy and checks the
 * platform, entitlement and model in turn. It then races a private-cloud request on the calling
 * thread against a sleeper timer on a second thread. Members are only read after construction.
 */
#include "Judgment/JudgmentEngine.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "Judgment/DiagnosisInstructions.h"
#include "Judgment/EscalationPolicy.h"
#include "Judgment/JudgmentToolFormatter.h"
#include "Judgment/JudgmentToolbox.h"
#include "LanguageModel/Instructions.h"
#include "LanguageModel/LanguageModelSession.h"

namespace quelvaris {

namespace {

// The context size assumed when a model that counts tokens does not report one.
constexpr std::int64_t kDefaultContextSize = 4096;
// Tokens kept free for the answer, and for tool calls and their outputs when tools are offered.
constexpr std::int64_t kAnswerReserve = 700;
// With tools offered, the two reserves take 700 + 500 = 1200 tokens, leaving 2896 of the 4096
// default for instructions, schema, prompt and tool definitions.
constexpr std::int64_t kToolReserve = 500;

// The detector's confidence as its raw text, quoted in the note of every map-only card.
std::string levelText(const Anomaly& anomaly) { return std::string(Confidence::rawValue(anomaly.confidence.level)); }

// Used for kernel_task whatever its metrics; only the baseline sentence varies. It carries tier 3,
// verdict likely_abnormal and no linked processes.
DiagnosisCard thermalCard(std::string_view baselineSentence) {
  return DiagnosisCard(
      "kernel_task is the macOS kernel. High kernel_task CPU is the system deliberately occupying cores to force "
      "thermal throttling — it's a symptom, not a runaway.",
      "Your Mac is running hot. Look for the process actually generating the heat, and check airflow, ambient "
      "temperature, and whether it's charging under load.",
      std::string(baselineSentence),
      "Don't kill kernel_task (you can't). Find and address the process heating the machine, and improve cooling.", 3,
      {}, "likely_abnormal", "High confidence: kernel_task heat is a well-understood thermal-throttling symptom.", "");
}

// The duration goes through minutesText, so 300 seconds reads "5 minutes" and anything under 90
// seconds reads "1 minute".
DiagnosisCard hungAppCard(const Anomaly& anomaly, std::string_view baselineSentence) {
  return DiagnosisCard(
      anomaly.identity.executableName + " has been unresponsive for " +
          JudgmentToolFormatter::minutesText(anomaly.windowSeconds) + " — it's stopped responding to input.",
      "The app's main thread is blocked (a stuck operation, a wait that never returns, or a deadlock), so its window "
      "won't accept clicks or typing. This isn't high resource use — it's the opposite, a frozen app.",
      std::string(baselineSentence), "Force quit and relaunch it.", 2, {}, "likely_abnormal",
      "High confidence: the window server itself reports the app as not responding.", "");
}

// With no entry it uses the unknown texts and tier 3. Otherwise it copies the entry's fields,
// falling back to unknownAction when the entry has no safe action. The verdict is always
// "uncertain", which alone makes EscalationPolicy want an upgrade.
DiagnosisCard mapOnlyCard(const Anomaly& anomaly, const std::optional<KnowledgeEntry>& entry,
                          std::string_view baselineSentence) {
  const std::string note =
      "Detector confidence: " + levelText(anomaly) + ". Composed without AI from the curated knowledge map.";
  if (!entry) {
    return DiagnosisCard("Unknown process — not in the knowledge map.", std::string(JudgmentEngine::unknownWhyHot),
                         std::string(baselineSentence), std::string(JudgmentEngine::unknownAction), 3, {},
                         "uncertain", note, "");
  }
  return DiagnosisCard(entry->whatItIs, entry->whenHotImplies, std::string(baselineSentence),
                       entry->safeAction.value_or(std::string(JudgmentEngine::unknownAction)), entry->safetyTier,
                       entry->causallyLinked, "uncertain", note, "");
}

// A model's tier is only advice: it must name one of the three tiers and may never promise more safety than the
// curated entry for the process allows.
DiagnosisCard clampedModelCard(DiagnosisCard card, const std::optional<KnowledgeEntry>& entry) {
  // Example: the model says tier 1 and the entry says 2, so the card gets 2. With no entry, a
  // model tier of 7 becomes 3 and 0 becomes 1.
  std::int64_t tier = card.actionSafetyTier;
  if (entry) tier = std::max(tier, entry->safetyTier);
  card.actionSafetyTier = std::clamp<std::int64_t>(tier, 1, 3);
  return card;
}

// Instructions + schema + prompt (+ tools) + the reserve, against the model's context size. Nullopt when the model
// cannot count; false when the sum does not fit or overflows.
std::optional<bool> fitsContext(const LanguageModel& model, const std::string& instructions,
                                const LanguageModel::Tools& tools) {
  // A throwing token count gives nullopt rather than a misfit, so judge then keeps the tools.
  try {
    std::int64_t cost = 0;
    const std::int64_t parts[] = {
        model.tokenCount(Instructions{instructions}),
        model.tokenCount(DiagnosisCard::generationSchema()),
        model.tokenCount(JudgmentEngine::cardPrompt),
        tools.empty() ? 0 : model.tokenCount(tools),
        kAnswerReserve,
        tools.empty() ? 0 : kToolReserve,
    };
    for (std::int64_t part : parts) {
      // Reports a misfit as soon as an addition would overflow, so huge counts cannot wrap into a
      // small cost.
      if (__builtin_add_overflow(cost, part, &cost)) return false;
    }
    return model.contextSize().value_or(kDefaultContextSize) >= cost;
  } catch (...) {
    return std::nullopt;
  }
}

// Builds the failed outcome's reason: what() for standard exceptions, "unknown error" for anything
// else.
std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

JudgmentEngine::JudgmentEngine(KnowledgeMap knowledgeMap, const LanguageModelPlatform& platform, Sleeper& sleeper)
    : knowledgeMap_(std::move(knowledgeMap)), platform_(&platform), sleeper_(&sleeper) {}

std::optional<KnowledgeEntry> JudgmentEngine::lookUpEntry(const Anomaly& anomaly,
                                                          const std::optional<JudgmentContext>& context) const {
  // The context's entries win over the knowledge map. The context is searched by executable name,
  // the map by the whole identity.
  if (context) {
    if (const KnowledgeEntry* entry = context->corpusEntry(anomaly.identity.executableName)) return *entry;
  }
  return knowledgeMap_.entry(anomaly.identity);
}

JudgmentEngine::Route JudgmentEngine::route(const Anomaly& anomaly, bool hasCorpusEntry) {
  // Order matters: kernel_task is thermal even when reported hung, and a hung app gets the
  // frozen-app card even when an entry exists.
  if (anomaly.identity.executableName == "kernel_task") return Route::thermal;
  if (anomaly.kind == Anomaly::Kind::appHung) return Route::hungApp;
  // A bundle id alone lets the model try an unrecognised process.
  if (hasCorpusEntry || anomaly.identity.bundleID) return Route::model;
  return Route::deterministicUnknown;
}

JudgmentEngine::Outcome JudgmentEngine::judge(const Anomaly& anomaly, std::string_view baselineSentence,
                                              const std::optional<JudgmentContext>& context,
                                              std::stop_token stop) const {
  const std::optional<KnowledgeEntry> entry = lookUpEntry(anomaly, context);
  switch (route(anomaly, entry.has_value())) {
    case Route::thermal: return Outcome::mapOnlyCard(thermalCard(baselineSentence));
    case Route::hungApp: return Outcome::mapOnlyCard(hungAppCard(anomaly, baselineSentence));
    // This route occurs only without an entry, so passing none gives the unknown card.
    case Route::deterministicUnknown: return Outcome::mapOnlyCard(mapOnlyCard(anomaly, std::nullopt, baselineSentence));
    case Route::model: break;
  }

  const std::shared_ptr<const LanguageModel> model = platform_->defaultModel();
  // With no default model, or an unavailable one, the result is the map-only card built with
  // whatever entry was found.
  if (!model || !model->availability().isAvailable()) {
    return Outcome::mapOnlyCard(mapOnlyCard(anomaly, entry, baselineSentence));
  }
  LanguageModel::Tools tools = context ? JudgmentToolbox::tools(*context) : LanguageModel::Tools{};
  std::string instructions = DiagnosisInstructions::build(anomaly, entry, baselineSentence, !tools.empty());
  // When everything does not fit, the tools and their instruction lines go; the facts stay.
  if (model->offersTokenCounting() && fitsContext(*model, instructions, tools) == false && !tools.empty()) {
    tools.clear();
    instructions = DiagnosisInstructions::build(anomaly, entry, baselineSentence, false);
  }
  // Session construction and the request share the try, so any failure, including one after
  // `stop`, yields the map-only card.
  try {
    LanguageModelSession session(model, std::move(tools), std::move(instructions));
    Response<DiagnosisCard> response = session.respond<DiagnosisCard>(cardPrompt, RespondOptions{}, stop);
    return Outcome::modelCard(clampedModelCard(std::move(response.content), entry));
  } catch (...) {
    return Outcome::mapOnlyCard(mapOnlyCard(anomaly, entry, baselineSentence));
  }
}

JudgmentEngine::PCCUpgradeOutcome JudgmentEngine::pccUpgrade(const Anomaly& anomaly, std::string_view baselineSentence,
                                                             const std::optional<JudgmentContext>& context,
                                                             const DiagnosisCard& baseCard,
                                                             double timeoutSeconds) const {
  const std::optional<KnowledgeEntry> entry = lookUpEntry(anomaly, context);
  // Checks run in order and each returns on failure: policy, platform support, entitlement, model
  // creation, model availability.
  if (!EscalationPolicy::shouldUpgradeToPCC(anomaly.confidence.level, entry.has_value(), baseCard.actionSafetyTier,
                                            baseCard.isThisNormalVerdict)) {
    return PCCUpgradeOutcome::notAttempted("policy: on-device card is confident and grounded");
  }
  if (!platform_->offersPrivateCloudCompute()) {
    return PCCUpgradeOutcome::notAttempted("macOS 27 API unavailable at runtime");
  }
  if (!platform_->holdsEntitlement(LanguageModelPlatform::privateCloudComputeEntitlement)) {
    return PCCUpgradeOutcome::unavailable(
        "missing entitlement com.apple.developer.private-cloud-compute — PCC respond() hard-traps without it");
  }
  const std::shared_ptr<const LanguageModel> model = platform_->makePrivateCloudComputeModel();
  if (!model) return PCCUpgradeOutcome::unavailable("no private-cloud model");
  const ModelAvailability availability = model->availability();
  if (const auto& reason = availability.unavailableReason()) {
    return PCCUpgradeOutcome::unavailable(std::string(ModelAvailability::text(*reason)));
  }

  // The request runs on this thread, the timer on its own; the first to end settles the outcome and stops the
  // other, and both have ended before the call returns.
  std::mutex mutex;
  std::optional<PCCUpgradeOutcome> first;
  // Keeps only the first outcome. The loser's later settle, the timer's after it is stopped or the
  // request's after a timeout, is ignored.
  auto settle = [&](PCCUpgradeOutcome outcome) {
    std::lock_guard lock(mutex);
    if (!first) first = std::move(outcome);
  };
  std::stop_source requestStop;
  // After its wait ends, the timer settles timedOut and then cancels the request. If the request
  // has already settled, neither step changes the outcome.
  std::jthread timer([&](std::stop_token timerStop) {
    sleeper_->sleep(timeoutSeconds, timerStop);
    settle(PCCUpgradeOutcome::timedOut());
    requestStop.request_stop();
  });

  PCCUpgradeOutcome result = PCCUpgradeOutcome::failed("");
  try {
    LanguageModel::Tools tools = context ? JudgmentToolbox::tools(*context) : LanguageModel::Tools{};
    LanguageModelSession session(model, std::move(tools),
                                 DiagnosisInstructions::build(anomaly, entry, baselineSentence, context.has_value()));
    RespondOptions options;
    options.includeSchemaInPrompt = std::nullopt;
    options.contextOptions = ContextOptions{ContextOptions::ReasoningLevel::deep};
    // The request watches requestStop, which only the timer triggers.
    Response<DiagnosisCard> response = session.respond<DiagnosisCard>(cardPrompt, options, requestStop.get_token());
    result = PCCUpgradeOutcome::upgraded(clampedModelCard(std::move(response.content), entry));
  } catch (...) {
    // A cancellation after timeout lands here too, but the earlier timedOut stands.
    result = PCCUpgradeOutcome::failed(errorText(std::current_exception()));
  }
  // The request settles before the timer is stopped, so it wins only if the timer has not fired.
  // Joining before reading `first` ensures the timer thread no longer touches it, and `first` is
  // set by then.
  settle(std::move(result));
  timer.request_stop();
  timer.join();
  return std::move(*first);
}

}  // namespace quelvaris
