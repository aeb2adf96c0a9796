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
// the end. Control characters are removed from the process name, bundle id and version, which come from the
// process itself and must not be able to add lines of their own. Never fails.
std::string build(const Anomaly& anomaly, const std::optional<KnowledgeEntry>& entry, std::string_view baselineSentence,
                  bool toolsAvailable);

// `text` without control characters (U+0000 to U+001F, U+007F and U+0080 to U+009F). `text` is valid UTF-8.
std::string strippingControlCharacters(std::string_view text);

}  // namespace quelvaris::DiagnosisInstructions
