/*
 * Stores a diagnosis card together with the anomaly kind it explained and whether a model wrote
 * it. The card's nine fields are copied in on construction and copied back out by card(). toJson
 * writes all eleven fields under their own names; fromJson reads them back, requiring the first
 * eight and defaulting the last three, so objects written without those keys still load.
 */
#include "Judgment/CachedDiagnosis.h"

#include "Foundation/Json.h"

namespace quelvaris {

CachedDiagnosis::CachedDiagnosis(const DiagnosisCard& card, Anomaly::Kind kind, bool judgedByModel)
    : whatItIs(card.whatItIs),
      whyItsProbablyHot(card.whyItsProbablyHot),
      isThisNormal(card.isThisNormal),
      suggestedAction(card.suggestedAction),
      actionSafetyTier(card.actionSafetyTier),
      causallyLinkedProcesses(card.causallyLinkedProcesses),
      anomalyKind(Anomaly::rawValue(kind)),
      judgedByModel(judgedByModel),
      isThisNormalVerdict(card.isThisNormalVerdict),
      confidenceNote(card.confidenceNote),
      verdict(card.verdict) {}

DiagnosisCard CachedDiagnosis::card() const {
  // The arguments follow the nine-field constructor's order; anomalyKind and judgedByModel are not
  // part of a card.
  return DiagnosisCard(whatItIs, whyItsProbablyHot, isThisNormal, suggestedAction, actionSafetyTier,
                       causallyLinkedProcesses, isThisNormalVerdict, confidenceNote, verdict);
}

OrderedJson CachedDiagnosis::toJson() const {
  // Starting from an explicit object means the result is an object, and OrderedJson keeps the keys
  // in field order.
  OrderedJson object = OrderedJson::object();
  object["whatItIs"] = whatItIs;
  object["whyItsProbablyHot"] = whyItsProbablyHot;
  object["isThisNormal"] = isThisNormal;
  object["suggestedAction"] = suggestedAction;
  object["actionSafetyTier"] = actionSafetyTier;
  object["causallyLinkedProcesses"] = causallyLinkedProcesses;
  object["anomalyKind"] = anomalyKind;
  object["judgedByModel"] = judgedByModel;
  object["isThisNormalVerdict"] = isThisNormalVerdict;
  object["confidenceNote"] = confidenceNote;
  object["verdict"] = verdict;
  return object;
}

CachedDiagnosis CachedDiagnosis::fromJson(const Json& json) {
  // The private default constructor lets fromJson fill fields one at a time; a throw at any key
  // returns nothing.
  CachedDiagnosis cached;
  cached.whatItIs = json::required<std::string>(json, "whatItIs");
  cached.whyItsProbablyHot = json::required<std::string>(json, "whyItsProbablyHot");
  cached.isThisNormal = json::required<std::string>(json, "isThisNormal");
  cached.suggestedAction = json::required<std::string>(json, "suggestedAction");
  cached.actionSafetyTier = json::required<std::int64_t>(json, "actionSafetyTier");
  // The list is read by hand: a missing or non-array value throws, and any non-string element
  // throws through json::as. An empty array gives an empty list.
  const Json* processes = json::member(json, "causallyLinkedProcesses");
  if (processes == nullptr || !processes->is_array()) {
    throw JsonError("causallyLinkedProcesses: expected an array of strings");
  }
  for (const Json& name : *processes) {
    cached.causallyLinkedProcesses.push_back(json::as<std::string>(name, "causallyLinkedProcesses"));
  }
  cached.anomalyKind = json::required<std::string>(json, "anomalyKind");
  cached.judgedByModel = json::required<bool>(json, "judgedByModel");
  // The default text comes from DiagnosisCard::rawValue, which is the same value the six-field
  // card constructor uses. A present text is kept even when it is not one of the three verdicts.
  cached.isThisNormalVerdict = json::optional<std::string>(json, "isThisNormalVerdict")
                                   .value_or(std::string(DiagnosisCard::rawValue(DiagnosisCard::NormalVerdict::uncertain)));
  cached.confidenceNote = json::optional<std::string>(json, "confidenceNote").value_or("");
  cached.verdict = json::optional<std::string>(json, "verdict").value_or("");
  return cached;
}

}  // namespace quelvaris
