#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Detection/Confidence.h"
#include "LanguageModel/GeneratedContent.h"
#include "LanguageModel/GenerationSchema.h"

namespace quelvaris {

// The plain-language explanation shown for one anomaly. It is also what a language model generates: its schema
// gives the model one guide text per field, in field order. Every field may be changed after construction (the
// host sets `verdict` once it has derived the headline).
struct DiagnosisCard {
  // Whether the behaviour is normal for the process, as the card judges it.
  enum class NormalVerdict { likelyNormal, uncertain, likelyAbnormal };
  // Every normal verdict, in declaration order.
  static constexpr std::array<NormalVerdict, 3> allNormalVerdicts{NormalVerdict::likelyNormal, NormalVerdict::uncertain,
                                                                  NormalVerdict::likelyAbnormal};
  // "likely_normal", "uncertain", "likely_abnormal".
  static std::string_view rawValue(NormalVerdict verdict);
  // The verdict whose text equals `text` exactly (case-sensitive), else nullopt.
  static std::optional<NormalVerdict> normalVerdictFromRawValue(std::string_view text);

  // The three headline texts.
  struct Verdict {
    static constexpr std::string_view looksFine = "This looks fine";
    static constexpr std::string_view worthALook = "Worth a look";
    static constexpr std::string_view needsALook = "This needs a look";
  };

  // The streamed form of a card during generation: the generation id, then every field, each only once the model
  // has written it.
  struct PartiallyGenerated {
    std::optional<std::string> id;
    std::optional<std::string> whatItIs;
    std::optional<std::string> whyItsProbablyHot;
    std::optional<std::string> isThisNormal;
    std::optional<std::string> suggestedAction;
    std::optional<std::int64_t> actionSafetyTier;
    std::optional<std::vector<std::string>> causallyLinkedProcesses;
    std::optional<std::string> isThisNormalVerdict;
    std::optional<std::string> confidenceNote;
    std::optional<std::string> verdict;

    // Takes the content's generation id and reads each property that is present. Throws
    // GenerationError(decodingFailure) when a present property has the wrong type.
    static PartiallyGenerated fromGeneratedContent(const GeneratedContent& content);

    friend bool operator==(const PartiallyGenerated&, const PartiallyGenerated&) = default;
  };

  std::string whatItIs;
  std::string whyItsProbablyHot;
  // One sentence on whether this is normal for the process.
  std::string isThisNormal;
  // The recommended action as a verb phrase.
  std::string suggestedAction;
  // 1 one-click safe, 2 warn first, 3 explain only, no button.
  std::int64_t actionSafetyTier;
  std::vector<std::string> causallyLinkedProcesses;
  // One of the three normal-verdict texts; only generation enforces this.
  std::string isThisNormalVerdict;
  std::string confidenceNote;
  // The headline; empty until the host sets it.
  std::string verdict;

  DiagnosisCard(std::string whatItIs, std::string whyItsProbablyHot, std::string isThisNormal,
                std::string suggestedAction, std::int64_t actionSafetyTier,
                std::vector<std::string> causallyLinkedProcesses, std::string isThisNormalVerdict,
                std::string confidenceNote, std::string verdict);
  // The first six fields; the normal verdict is "uncertain", the note and the headline empty.
  DiagnosisCard(std::string whatItIs, std::string whyItsProbablyHot, std::string isThisNormal,
                std::string suggestedAction, std::int64_t actionSafetyTier,
                std::vector<std::string> causallyLinkedProcesses);

  // The schema a model fills: the nine fields in order, each with its guide text; the normal verdict is limited
  // to its three texts.
  static GenerationSchema generationSchema();
  // Reads all nine properties by name. Throws GenerationError(decodingFailure) when one is missing or has the
  // wrong type.
  static DiagnosisCard fromGeneratedContent(const GeneratedContent& content);
  // The nine fields as properties, in field order, with no generation id.
  GeneratedContent generatedContent() const;

  // The headline for a card: "This needs a look" for a likely-abnormal card (only "Worth a look" when the
  // detector's confidence level is low); "This looks fine" for a likely-normal card whose tier is at most 2,
  // whose confidence level is not low and whose offered action is not destructive; "Worth a look" otherwise.
  // Only the level of `confidence` is read.
  static std::string_view deriveVerdict(std::string_view isThisNormalVerdict, std::int64_t actionSafetyTier,
                                        const Confidence& confidence, bool offeredActionIsDestructive);

  friend bool operator==(const DiagnosisCard&, const DiagnosisCard&) = default;
};

}  // namespace quelvaris
