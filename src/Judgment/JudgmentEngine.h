#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "Detection/Anomaly.h"
#include "Foundation/Sleeper.h"
#include "Judgment/DiagnosisCard.h"
#include "Judgment/JudgmentContext.h"
#include "KnowledgeMap/KnowledgeMap.h"
#include "LanguageModel/LanguageModelPlatform.h"

namespace quelvaris {

// Turns one anomaly into a diagnosis card: a fixed card for kernel heat or a frozen app, a card composed from the
// knowledge map alone, or a card written by the on-device language model with the evidence tools; and, on request,
// asks the private-cloud model to rewrite a weak card within a time limit. Neither operation ever fails. The engine
// holds only its knowledge map and the platform it talks to; several calls may run at once.
class JudgmentEngine {
 public:
  // The card and whether a language model wrote it (`modelCard`) or not (`mapOnlyCard`, fixed cards included).
  struct Outcome {
    enum class Kind { modelCard, mapOnlyCard };
    Kind kind = Kind::mapOnlyCard;
    DiagnosisCard card;

    static Outcome modelCard(DiagnosisCard card) { return {Kind::modelCard, std::move(card)}; }
    static Outcome mapOnlyCard(DiagnosisCard card) { return {Kind::mapOnlyCard, std::move(card)}; }
  };

  enum class Route { thermal, hungApp, deterministicUnknown, model };

  // How a private-cloud upgrade ended: `upgraded` with the new card; `notAttempted`, `unavailable` and `failed`
  // with a reason text; `timedOut`.
  struct PCCUpgradeOutcome {
    enum class Kind { upgraded, notAttempted, unavailable, failed, timedOut };
    Kind kind = Kind::notAttempted;
    // The reason of notAttempted, unavailable and failed; empty otherwise.
    std::string reason;

    static PCCUpgradeOutcome upgraded(DiagnosisCard card) { return {Kind::upgraded, {}, std::move(card)}; }
    static PCCUpgradeOutcome notAttempted(std::string reason) { return {Kind::notAttempted, std::move(reason), {}}; }
    static PCCUpgradeOutcome unavailable(std::string reason) { return {Kind::unavailable, std::move(reason), {}}; }
    static PCCUpgradeOutcome failed(std::string reason) { return {Kind::failed, std::move(reason), {}}; }
    static PCCUpgradeOutcome timedOut() { return {Kind::timedOut, {}, {}}; }

    // The card of `upgraded`; none for every other outcome.
    const std::optional<DiagnosisCard>& card() const { return card_; }

    std::optional<DiagnosisCard> card_;
  };

  static constexpr std::string_view unknownWhyHot = "No identity information available; treat with caution.";
  static constexpr std::string_view unknownAction = "No action offered for unknown processes.";
  // The prompt of every model request.
  static constexpr std::string_view cardPrompt = "Fill the diagnosis card for this anomaly.";

  // `platform` supplies the models and the program's entitlements; `sleeper` times the private-cloud upgrade. Both
  // must outlive the engine.
  explicit JudgmentEngine(KnowledgeMap knowledgeMap, const LanguageModelPlatform& platform = LanguageModelPlatform::system(),
                          Sleeper& sleeper = SystemSleeper::shared());

  const KnowledgeMap& knowledgeMap() const { return knowledgeMap_; }

  // The card for `anomaly`. With a context the model may read the evidence through the four tools. An unavailable
  // model, or any failure of the model request, gives the knowledge-map card. `stop` ends a pending model request
  // (the knowledge-map card is then returned).
  Outcome judge(const Anomaly& anomaly, std::string_view baselineSentence,
                const std::optional<JudgmentContext>& context = std::nullopt, std::stop_token stop = {}) const;

  // The route an anomaly takes: kernel_task is thermal, a hung app gets the frozen-app card, a process with an entry
  // or a bundle id goes to the model, anything else gets the unknown card.
  static Route route(const Anomaly& anomaly, bool hasCorpusEntry);

  // Asks the private-cloud model to rewrite `baseCard` when the escalation policy finds it weak, racing the request
  // against `timeoutSeconds` on the sleeper. Whichever ends first decides; the other is cancelled, and the call
  // returns only once both have ended.
  PCCUpgradeOutcome pccUpgrade(const Anomaly& anomaly, std::string_view baselineSentence,
                               const std::optional<JudgmentContext>& context, const DiagnosisCard& baseCard,
                               double timeoutSeconds) const;

 private:
  std::optional<KnowledgeEntry> lookUpEntry(const Anomaly& anomaly, const std::optional<JudgmentContext>& context) const;

  KnowledgeMap knowledgeMap_;
  const LanguageModelPlatform* platform_;
  Sleeper* sleeper_;
};

}  // namespace quelvaris
