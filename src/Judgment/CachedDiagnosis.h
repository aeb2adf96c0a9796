#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Detection/Anomaly.h"
#include "Foundation/JsonFwd.h"
#include "Judgment/DiagnosisCard.h"

namespace quelvaris {

// A stored diagnosis card, with the kind of anomaly it explained and whether a language model wrote it. It has no
// time stamp and never expires: it stays valid until its owner replaces or drops it.
struct CachedDiagnosis {
  std::string whatItIs;
  std::string whyItsProbablyHot;
  std::string isThisNormal;
  std::string suggestedAction;
  std::int64_t actionSafetyTier = 3;
  std::vector<std::string> causallyLinkedProcesses;
  // The text value of the anomaly's kind (Anomaly::rawValue).
  std::string anomalyKind;
  bool judgedByModel = false;
  std::string isThisNormalVerdict;
  std::string confidenceNote;
  std::string verdict;

  // Copies the card's nine fields and stores the kind's text value.
  CachedDiagnosis(const DiagnosisCard& card, Anomaly::Kind kind, bool judgedByModel);

  // The nine-field card again.
  DiagnosisCard card() const;

  // One object with all eleven keys in field order, empty texts and lists included.
  OrderedJson toJson() const;
  // Reads the object form. The first eight keys are required; "isThisNormalVerdict" missing or null reads as
  // "uncertain", "confidenceNote" and "verdict" missing or null as empty text; a value of the wrong type fails;
  // other keys are ignored. Throws JsonError.
  static CachedDiagnosis fromJson(const Json& json);

  friend bool operator==(const CachedDiagnosis&, const CachedDiagnosis&) = default;

 private:
  CachedDiagnosis() = default;
};

}  // namespace quelvaris
