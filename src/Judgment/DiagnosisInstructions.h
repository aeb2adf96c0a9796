#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Detection/Anomaly.h"
#include "KnowledgeMap/KnowledgeEntry.h"

namespace quelvaris::DiagnosisInstructions {

// The instruction text of every diagnosis request to a language model: the model's role and the rules of voice and
// accuracy, then the facts of `anomaly` (the process, the host's baseline sentence, the detector's findings, the
// bundle and release channel, the owner, the install source) and what the knowledge map says about the process, or
// that it has no entry. The tool lines appear only when `toolsAvailable`. Lines are joined with "\n", with none at
// the end. Control characters and line separators are removed from every text that a process supplies (its name,
// bundle id and version, and the also-observed items, which name linked processes), so none can add lines of its
// own. Never fails.
std::string build(const Anomaly& anomaly, const std::optional<KnowledgeEntry>& entry, std::string_view baselineSentence,
                  bool toolsAvailable);

}  // namespace quelvaris::DiagnosisInstructions
