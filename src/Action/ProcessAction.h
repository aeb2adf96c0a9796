#pragma once

#include <optional>
#include <string_view>

#include "Detection/Anomaly.h"

namespace quelvaris {

// The one action the user may be offered on a reported process, from most to least destructive.
enum class ProcessAction { terminate, restartApp, update, explainOnly };

namespace process_action {

// The button text: "Quit", "Restart", "Update", "No safe action".
std::string_view verb(ProcessAction action);
// True for terminate and restartApp.
bool isDestructive(ProcessAction action);
// 3 for terminate, 2 for restartApp, 1 for update, 0 for explainOnly.
int destructivenessLevel(ProcessAction action);

// The action a safety tier allows: below 3 (negative included) restartApp for an application and terminate for
// anything else; 3 or more explainOnly. The anomaly kind does not change the choice.
ProcessAction offered(int tier, Anomaly::Kind kind, bool isApp);

// The action an expert named: the text lower-cased and compared exactly, without trimming ("quit" and
// "force_quit" -> terminate, "restart" -> restartApp, "update" -> update, "none" -> explainOnly). nullopt for
// absent input and any other text.
std::optional<ProcessAction> fromSafeAction(std::optional<std::string_view> safeAction);

// The rule-based action when the model proposed none; otherwise the less destructive of the two, the model's on a
// tie.
ProcessAction reconciled(std::optional<ProcessAction> llm, ProcessAction deterministic);

// A destructive action becomes explainOnly when the verdict is exactly "likely_normal" and the server did not ask
// for the destructive action; anything else is returned unchanged.
ProcessAction reconciledWithVerdict(ProcessAction action, std::string_view isThisNormalVerdict,
                                    bool serverRequestedDestructive);

}  // namespace process_action
}  // namespace quelvaris
