#pragma once

#include "Detection/SensorStatus.h"
#include "Detection/WidgetCommand.h"
#include "SharedIntents/IntentEnvironment.h"

// What every intent shares: reading the host's status and queueing a command for it.
namespace quelvaris::IntentPlumbing {

// The fallback the widget and the intents show when there is no readable status: updated `now`, monitoring on,
// every count 0, no top card.
SensorStatus fallbackStatus(Date now);

// The status file of the environment's container, or fallbackStatus() when there is no container or the file is
// missing or unreadable as a status. Never fails.
SensorStatus readStatus(const IntentEnvironment& environment);

// Queues `command` in the container's command file, signed when the command key exists (the widget never creates
// it) and unsigned otherwise, then announces it to the host. Without a container nothing is queued or announced.
// Never fails towards the caller, unless the environment says the command must be queued: then a command that is
// not throws as WidgetCommand::enqueueOrThrow does (std::runtime_error when there is no container), and nothing is
// announced.
void enqueue(const WidgetCommand& command, const IntentEnvironment& environment);

}  // namespace quelvaris::IntentPlumbing
