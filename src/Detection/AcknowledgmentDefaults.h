#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Collector/InstallSource.h"

// How much worse an acknowledged condition may get before the user hears of it again, and the prompt that tells
// the user what acknowledging does. Pure constants and functions.
namespace quelvaris::AcknowledgmentDefaults {

// A user's own foreground app may grow to twice the acknowledged magnitude before it re-alerts...
inline constexpr double foregroundEnvelopeMultiplier = 2.0;
// ...a background or system process only to one and a half times.
inline constexpr double backgroundEnvelopeMultiplier = 1.5;
// A margin offered to callers; nothing in the acknowledgment store reads it.
inline constexpr double realertMargin = 1.5;

// True exactly when the process has a bundle id, was not installed as part of the operating system and does not
// run as root.
bool isUserForegroundApp(const std::optional<std::string>& bundleID, InstallSource installSource, bool ownerIsRoot);

// foregroundEnvelopeMultiplier for a user foreground app (as above), else backgroundEnvelopeMultiplier.
double envelopeMultiplier(const std::optional<std::string>& bundleID, InstallSource installSource, bool ownerIsRoot);

// The process name followed directly (the texts begin with a space) by the explanation that fits the process.
std::string ackPrompt(std::string_view processName, bool isUserForegroundApp);

}  // namespace quelvaris::AcknowledgmentDefaults
