/*
 * Tests the pure process_action rules with tables of cases. These rules are the verb and
 * destructiveness level of each action, and the action offered for a tier and app flag. They also
 * cover parsing a safe-action string, and the two reconciliations that keep the less destructive
 * action or demote one under a verdict. Each expectation is fixed by a row, so changing a rule
 * shows up as a failing row.
 */
#include <gtest/gtest.h>

#include "Action/ProcessAction.h"

namespace quelvaris {
namespace {

using process_action::destructivenessLevel;
using process_action::fromSafeAction;
using process_action::isDestructive;
using process_action::offered;
using process_action::reconciled;
using process_action::reconciledWithVerdict;
using process_action::verb;

TEST(ProcessAction, VerbsAndDestructiveness) {
  struct Case {
    ProcessAction action;
    std::string_view verb;
    bool destructive;
    int level;
  };
  // The levels run terminate 3, restartApp 2, update 1, explainOnly 0. Only the top two count as
  // destructive.
  for (const auto& c :
       {Case{ProcessAction::terminate, "Quit", true, 3}, Case{ProcessAction::restartApp, "Restart", true, 2},
        Case{ProcessAction::update, "Update", false, 1},
        Case{ProcessAction::explainOnly, "No safe action", false, 0}}) {
    EXPECT_EQ(verb(c.action), c.verb);
    EXPECT_EQ(isDestructive(c.action), c.destructive) << c.verb;
    EXPECT_EQ(destructivenessLevel(c.action), c.level) << c.verb;
  }
}

TEST(ProcessAction, OfferedDependsOnTierAndAppOnly) {
  struct Case {
    int tier;
    bool isApp;
    ProcessAction expected;
  };
  // Tiers of 2 or below, negatives included, give terminate for a non-app and restartApp for an
  // app. Tiers of 3 or above give explainOnly either way.
  for (const auto& c : {Case{-5, false, ProcessAction::terminate}, Case{-5, true, ProcessAction::restartApp},
                        Case{1, false, ProcessAction::terminate}, Case{2, true, ProcessAction::restartApp},
                        Case{3, true, ProcessAction::explainOnly}, Case{3, false, ProcessAction::explainOnly},
                        Case{7, false, ProcessAction::explainOnly}}) {
    // Every anomaly kind gets the same answer, which shows that the kind plays no part.
    for (auto kind : Anomaly::allKinds) {
      EXPECT_EQ(offered(c.tier, kind, c.isApp), c.expected) << "tier " << c.tier << " app " << c.isApp;
    }
  }
}

TEST(ProcessAction, FromSafeActionLowerCasesAndComparesExactly) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<ProcessAction> expected;
  };
  // The text is lower-cased and then compared exactly. "quit" and "force_quit" both map to
  // terminate. Surrounding spaces, an empty string, unknown verbs and a space instead of the
  // underscore give nullopt. An absent text stays absent.
  for (const auto& c :
       {Case{std::nullopt, std::nullopt}, Case{"quit", ProcessAction::terminate},
        Case{"Force_Quit", ProcessAction::terminate}, Case{"FORCE_QUIT", ProcessAction::terminate},
        Case{"Restart", ProcessAction::restartApp}, Case{"update", ProcessAction::update},
        Case{"NONE", ProcessAction::explainOnly}, Case{" quit", std::nullopt}, Case{"quit ", std::nullopt},
        Case{"kill", std::nullopt}, Case{"", std::nullopt}, Case{"force quit", std::nullopt}}) {
    EXPECT_EQ(fromSafeAction(c.text), c.expected) << (c.text ? std::string(*c.text) : "<absent>");
  }
}

TEST(ProcessAction, ReconciledTakesTheLessDestructive) {
  struct Case {
    std::optional<ProcessAction> llm;
    ProcessAction deterministic;
    ProcessAction expected;
  };
  // With no model action, the deterministic one stands. Otherwise the lower level wins: update (1)
  // beats terminate (3), and explainOnly (0) beats terminate. Equal actions give that action.
  for (const auto& c : {Case{std::nullopt, ProcessAction::terminate, ProcessAction::terminate},
                        Case{ProcessAction::update, ProcessAction::terminate, ProcessAction::update},
                        Case{ProcessAction::terminate, ProcessAction::explainOnly, ProcessAction::explainOnly},
                        Case{ProcessAction::restartApp, ProcessAction::terminate, ProcessAction::restartApp},
                        Case{ProcessAction::update, ProcessAction::update, ProcessAction::update}}) {
    EXPECT_EQ(reconciled(c.llm, c.deterministic), c.expected);
  }
}

TEST(ProcessAction, VerdictDemotesOnlyDestructiveActionsTheServerDidNotAskFor) {
  struct Case {
    ProcessAction action;
    std::string_view verdict;
    bool serverRequested;
    ProcessAction expected;
  };
  // Only a destructive action is demoted, and only under the exact, case-sensitive verdict
  // "likely_normal" when the server did not request it. A server request, a non-destructive
  // update, "Likely_Normal" and any other verdict all leave the action unchanged.
  for (const auto& c : {Case{ProcessAction::restartApp, "likely_normal", false, ProcessAction::explainOnly},
                        Case{ProcessAction::terminate, "likely_normal", false, ProcessAction::explainOnly},
                        Case{ProcessAction::restartApp, "likely_normal", true, ProcessAction::restartApp},
                        Case{ProcessAction::update, "likely_normal", false, ProcessAction::update},
                        Case{ProcessAction::terminate, "Likely_Normal", false, ProcessAction::terminate},
                        Case{ProcessAction::terminate, "likely_problem", false, ProcessAction::terminate}}) {
    EXPECT_EQ(reconciledWithVerdict(c.action, c.verdict, c.serverRequested), c.expected)
        << verb(c.action) << " " << c.verdict;
  }
}

}  // namespace
}  // namespace quelvaris
