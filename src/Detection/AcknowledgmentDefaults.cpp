/*
 * Classifies a process as the user's own foreground app or not, picks the re-alert envelope from
 * that, and builds the acknowledgment prompt; envelopeMultiplier and ackPrompt both rest on the
 * same isUserForegroundApp test.
 */
#include "Detection/AcknowledgmentDefaults.h"

namespace quelvaris::AcknowledgmentDefaults {
namespace {

constexpr std::string_view kForegroundPrompt =
    " is working hard \u2014 expected? \u201CNormal for me\u201D accepts this much as its normal. You'll still be told "
    "if it gets materially worse, changes behavior, or restarts.";
constexpr std::string_view kBackgroundPrompt =
    " is a background or system process behaving unusually. \u201CNormal for me\u201D raises its threshold slightly "
    "\u2014 it never mutes it. Any material worsening re-alerts.";

}  // namespace

// All three conditions must hold. For example, an app from outside the system that has a bundle id
// and runs as the user gets 2.0 from envelopeMultiplier, but the same app running as root gets
// 1.5.
bool isUserForegroundApp(const std::optional<std::string>& bundleID, InstallSource installSource, bool ownerIsRoot) {
  return bundleID.has_value() && installSource != InstallSource::appleSystem && !ownerIsRoot;
}

double envelopeMultiplier(const std::optional<std::string>& bundleID, InstallSource installSource, bool ownerIsRoot) {
  return isUserForegroundApp(bundleID, installSource, ownerIsRoot) ? foregroundEnvelopeMultiplier
                                                                   : backgroundEnvelopeMultiplier;
}

std::string ackPrompt(std::string_view processName, bool isUserForegroundApp) {
  std::string prompt(processName);
  prompt += isUserForegroundApp ? kForegroundPrompt : kBackgroundPrompt;
  return prompt;
}

}  // namespace quelvaris::AcknowledgmentDefaults
