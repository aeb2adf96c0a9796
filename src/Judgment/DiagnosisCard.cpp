/*
 * Gives the diagnosis card its text forms for the normal verdict, the schema a language model
 * fills, conversions to and from generated content, and the headline rule. The schema,
 * fromGeneratedContent, generatedContent and PartiallyGenerated use the same nine property names
 * in field order, so renaming a field means changing all four. The guide texts below are sent to
 * the model as each property's description. deriveVerdict reads the normal-verdict text back
 * through normalVerdictFromRawValue and picks one of the three Verdict texts.
 */
#include "Judgment/DiagnosisCard.h"

#include "Foundation/Json.h"

namespace quelvaris {

namespace {

// What the model is told to write into each field.
constexpr std::string_view whatItIsDescription =
    "What this process is and does — thorough but plain, 1-2 sentences a non-technical person understands. Keep the useful detail; ground it in the knowledge-map entry; never invent identity.";
// Asks for the situation in words rather than figures, because the app shows exact numbers
// separately.
constexpr std::string_view whyItsProbablyHotDescription =
    "In plain, non-technical English, what is most likely happening and why — the 'what this means' that helps an ordinary person understand the situation. Lead with the plain situation, not raw figures: describe the behaviour in words (e.g. 'It's stuck retrying a background task') rather than quoting exact CPU/memory numbers — the app shows those separately in Details. One or two short sentences, grounded in the knowledge map's whenHotImplies. No jargon.";
constexpr std::string_view isThisNormalDescription =
    "One short, calm sentence on whether this is normal for this process and roughly how far from normal it is, in plain words ('far above what's usual for it', 'a little higher than usual'). Do NOT quote exact percentages, megabytes, or minute-counts here — the app renders the precise figures in Details. No rule names.";
constexpr std::string_view suggestedActionDescription =
    "The recommended action as a verb phrase (e.g. 'Update Chrome', 'Restart the app', 'Safe to kill — launchd respawns it'). The safest immediate action if no specific fix is known.";
// Asks for the most conservative tier, 3, under doubt; CachedDiagnosis also defaults to 3.
constexpr std::string_view actionSafetyTierDescription =
    "Safety tier of the suggested action: 1 = one-click safe, 2 = warn first, 3 = explain only, no button. When uncertain, choose 3.";
constexpr std::string_view causallyLinkedProcessesDescription =
    "Process names causally linked to this anomaly, from the knowledge map's causallyLinked field only. Empty if none.";
// Only the answer likely_normal can lead deriveVerdict to "This looks fine", so the guide
// restricts it.
constexpr std::string_view isThisNormalVerdictDescription =
    "The machine verdict on whether this behavior is normal for this process. The detector already judged it abnormal; answer likely_normal ONLY if the provided facts (baseline, seasonality, system context) genuinely explain the behavior as routine.";
constexpr std::string_view confidenceNoteDescription =
    "One short sentence on how sure this diagnosis is and what it rests on, quoting the detector's confidence you were given (e.g. 'High confidence: two independent signals agree and the rate is far above its recorded baseline').";
// The model must leave the headline empty because deriveVerdict computes it from the card's
// verdict, tier and the detector's confidence.
constexpr std::string_view verdictDescription =
    "Always output an empty string here. The app writes the plain-English verdict headline itself from the detector's judgment; do not compose one.";

using ValueType = GenerationSchema::ValueType;

}  // namespace

std::string_view DiagnosisCard::rawValue(NormalVerdict verdict) {
  switch (verdict) {
    case NormalVerdict::likelyNormal: return "likely_normal";
    case NormalVerdict::uncertain: return "uncertain";
    case NormalVerdict::likelyAbnormal: return "likely_abnormal";
  }
  // Reached only for a value outside the three enumerators, such as a cast integer; it reads as
  // uncertain.
  return "uncertain";
}

std::optional<DiagnosisCard::NormalVerdict> DiagnosisCard::normalVerdictFromRawValue(std::string_view text) {
  // Exact comparison against the three texts: "Likely_Normal" or "uncertain " with a trailing
  // space gives nullopt.
  for (NormalVerdict verdict : allNormalVerdicts) {
    if (rawValue(verdict) == text) return verdict;
  }
  return std::nullopt;
}

DiagnosisCard::DiagnosisCard(std::string whatItIs, std::string whyItsProbablyHot, std::string isThisNormal,
                             std::string suggestedAction, std::int64_t actionSafetyTier,
                             std::vector<std::string> causallyLinkedProcesses, std::string isThisNormalVerdict,
                             std::string confidenceNote, std::string verdict)
    : whatItIs(std::move(whatItIs)),
      whyItsProbablyHot(std::move(whyItsProbablyHot)),
      isThisNormal(std::move(isThisNormal)),
      suggestedAction(std::move(suggestedAction)),
      actionSafetyTier(actionSafetyTier),
      causallyLinkedProcesses(std::move(causallyLinkedProcesses)),
      isThisNormalVerdict(std::move(isThisNormalVerdict)),
      confidenceNote(std::move(confidenceNote)),
      verdict(std::move(verdict)) {}

DiagnosisCard::DiagnosisCard(std::string whatItIs, std::string whyItsProbablyHot, std::string isThisNormal,
                             std::string suggestedAction, std::int64_t actionSafetyTier,
                             std::vector<std::string> causallyLinkedProcesses)
    : DiagnosisCard(std::move(whatItIs), std::move(whyItsProbablyHot), std::move(isThisNormal),
                    std::move(suggestedAction), actionSafetyTier, std::move(causallyLinkedProcesses),
                    std::string(rawValue(NormalVerdict::uncertain)), "", "") {}

GenerationSchema DiagnosisCard::generationSchema() {
  std::vector<std::string> verdicts;
  // The allowed texts are built from rawValue, so the anyOf guide lists exactly the texts the
  // decoder maps back.
  for (NormalVerdict verdict : allNormalVerdicts) verdicts.emplace_back(rawValue(verdict));
  // The schema is named "DiagnosisCard" and has no description. Each property gives its name,
  // guide text, value type and guides, and the list order sets the property order.
  return GenerationSchema(
      "DiagnosisCard", std::nullopt,
      {
          {"whatItIs", std::string(whatItIsDescription), ValueType::string, {}},
          {"whyItsProbablyHot", std::string(whyItsProbablyHotDescription), ValueType::string, {}},
          {"isThisNormal", std::string(isThisNormalDescription), ValueType::string, {}},
          {"suggestedAction", std::string(suggestedActionDescription), ValueType::string, {}},
          {"actionSafetyTier", std::string(actionSafetyTierDescription), ValueType::integer, {}},
          {"causallyLinkedProcesses", std::string(causallyLinkedProcessesDescription), ValueType::stringArray, {}},
          {"isThisNormalVerdict", std::string(isThisNormalVerdictDescription), ValueType::string,
           {GenerationGuide::anyOf(std::move(verdicts))}},
          {"confidenceNote", std::string(confidenceNoteDescription), ValueType::string, {}},
          {"verdict", std::string(verdictDescription), ValueType::string, {}},
      });
}

DiagnosisCard DiagnosisCard::fromGeneratedContent(const GeneratedContent& content) {
  // The values are read in the constructor's parameter order; a missing or mistyped property
  // throws before any card is built. The tier is not range-checked.
  return DiagnosisCard(content.value<std::string>("whatItIs"), content.value<std::string>("whyItsProbablyHot"),
                       content.value<std::string>("isThisNormal"), content.value<std::string>("suggestedAction"),
                       content.value<std::int64_t>("actionSafetyTier"),
                       content.value<std::vector<std::string>>("causallyLinkedProcesses"),
                       content.value<std::string>("isThisNormalVerdict"), content.value<std::string>("confidenceNote"),
                       content.value<std::string>("verdict"));
}

GeneratedContent DiagnosisCard::generatedContent() const {
  // Starting from an explicit object means an all-empty card still yields an object of nine
  // properties.
  OrderedJson properties = OrderedJson::object();
  properties["whatItIs"] = whatItIs;
  properties["whyItsProbablyHot"] = whyItsProbablyHot;
  properties["isThisNormal"] = isThisNormal;
  properties["suggestedAction"] = suggestedAction;
  properties["actionSafetyTier"] = actionSafetyTier;
  properties["causallyLinkedProcesses"] = causallyLinkedProcesses;
  properties["isThisNormalVerdict"] = isThisNormalVerdict;
  properties["confidenceNote"] = confidenceNote;
  properties["verdict"] = verdict;
  return GeneratedContent(std::move(properties));
}

DiagnosisCard::PartiallyGenerated DiagnosisCard::PartiallyGenerated::fromGeneratedContent(
    const GeneratedContent& content) {
  PartiallyGenerated partial;
  // During streaming the generation id may not exist yet, and each field stays nullopt until the
  // content holds it.
  partial.id = content.generationID();
  partial.whatItIs = content.optionalValue<std::string>("whatItIs");
  partial.whyItsProbablyHot = content.optionalValue<std::string>("whyItsProbablyHot");
  partial.isThisNormal = content.optionalValue<std::string>("isThisNormal");
  partial.suggestedAction = content.optionalValue<std::string>("suggestedAction");
  partial.actionSafetyTier = content.optionalValue<std::int64_t>("actionSafetyTier");
  partial.causallyLinkedProcesses = content.optionalValue<std::vector<std::string>>("causallyLinkedProcesses");
  partial.isThisNormalVerdict = content.optionalValue<std::string>("isThisNormalVerdict");
  partial.confidenceNote = content.optionalValue<std::string>("confidenceNote");
  partial.verdict = content.optionalValue<std::string>("verdict");
  return partial;
}

std::string_view DiagnosisCard::deriveVerdict(std::string_view isThisNormalVerdict, std::int64_t actionSafetyTier,
                                              const Confidence& confidence, bool offeredActionIsDestructive) {
  // Only the low level changes the outcome; every other level is treated the same.
  const bool lowConfidence = confidence.level == Confidence::Level::low;
  // Unrecognised verdict text falls to uncertain, giving "Worth a look". Example: likely_normal
  // with tier 2, a high level and a non-destructive action gives "This looks fine"; the same card
  // with tier 3 gives "Worth a look".
  switch (normalVerdictFromRawValue(isThisNormalVerdict).value_or(NormalVerdict::uncertain)) {
    case NormalVerdict::likelyAbnormal:
      return lowConfidence ? Verdict::worthALook : Verdict::needsALook;
    case NormalVerdict::likelyNormal:
      return actionSafetyTier <= 2 && !lowConfidence && !offeredActionIsDestructive ? Verdict::looksFine
                                                                                     : Verdict::worthALook;
    case NormalVerdict::uncertain:
      return Verdict::worthALook;
  }
  // Reached only for a value outside the enum, with the cautious headline.
  return Verdict::worthALook;
}

}  // namespace quelvaris
