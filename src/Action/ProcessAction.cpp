/*
 * Keeps each action's facts in one table indexed by the enum's value, so verb, isDestructive and
 * destructivenessLevel each read one row. The choosing functions build on those rows: reconciled
 * weighs fromSafeAction's parse of an expert's text against offered's tier-based choice by level,
 * and reconciledWithVerdict uses the destructive flag to step back.
 */
#include "Action/ProcessAction.h"

#include <array>
#include <string>

namespace quelvaris::process_action {
namespace {

struct Row {
  std::string_view verb;
  bool destructive;
  int level;
};

// In declaration order of ProcessAction.
constexpr std::array<Row, 4> kRows{{
    {"Quit", true, 3},
    {"Restart", true, 2},
    {"Update", false, 1},
    {"No safe action", false, 0},
}};

// The cast turns the enumerator into the row index, so reordering kRows or ProcessAction without
// the other gives every accessor another action's verb, flag and level.
const Row& row(ProcessAction action) { return kRows[static_cast<std::size_t>(action)]; }

}  // namespace

std::string_view verb(ProcessAction action) { return row(action).verb; }
bool isDestructive(ProcessAction action) { return row(action).destructive; }
int destructivenessLevel(ProcessAction action) { return row(action).level; }

ProcessAction offered(int tier, Anomaly::Kind /*kind*/, bool isApp) {
  if (tier >= 3) return ProcessAction::explainOnly;
  return isApp ? ProcessAction::restartApp : ProcessAction::terminate;
}

std::optional<ProcessAction> fromSafeAction(std::optional<std::string_view> safeAction) {
  if (!safeAction) return std::nullopt;
  // No character outside ASCII lower-cases to a letter of the accepted words, so ASCII lower-casing decides
  // exactly as full Unicode lower-casing would.
  std::string text(*safeAction);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (text == "quit" || text == "force_quit") return ProcessAction::terminate;
  if (text == "restart") return ProcessAction::restartApp;
  if (text == "update") return ProcessAction::update;
  if (text == "none") return ProcessAction::explainOnly;
  return std::nullopt;
}

ProcessAction reconciled(std::optional<ProcessAction> llm, ProcessAction deterministic) {
  if (!llm) return deterministic;
  // For example, a model's restartApp (level 2) against a rule's terminate (level 3): 3 < 2 is
  // false, so restartApp is kept. On equal levels the comparison is also false, so the model's
  // action wins the tie.
  return destructivenessLevel(deterministic) < destructivenessLevel(*llm) ? deterministic : *llm;
}

ProcessAction reconciledWithVerdict(ProcessAction action, std::string_view isThisNormalVerdict,
                                    bool serverRequestedDestructive) {
  if (isDestructive(action) && isThisNormalVerdict == "likely_normal" && !serverRequestedDestructive) {
    return ProcessAction::explainOnly;
  }
  return action;
}

}  // namespace quelvaris::process_action
