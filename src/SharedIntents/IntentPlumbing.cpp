/*
 * Reads the host's status from the shared container, falling back to an empty status. Queues
 * widget commands there, signing them when a key is found and then announcing them with a
 * notification.
 */
#include "SharedIntents/IntentPlumbing.h"

#include <stdexcept>
#include <string>

#include "Detection/DistributedNotification.h"
#include "Detection/SharedSecret.h"

namespace quelvaris::IntentPlumbing {

SensorStatus fallbackStatus(Date now) {
  // Only the update time is set; every other field keeps SensorStatus's defaults.
  SensorStatus status;
  status.updatedAt = now;
  return status;
}

SensorStatus readStatus(const IntentEnvironment& environment) {
  if (environment.container) {
    // Each call reads the file anew; a read that yields nothing falls through to the fallback.
    if (auto status = SensorStatus::read(SensorStatus::fileURL(*environment.container))) return *status;
  }
  return fallbackStatus(environment.now());
}

void enqueue(const WidgetCommand& command, const IntentEnvironment& environment) {
  if (!environment.container) {
    // Only callers that require queueing learn that nothing was queued; the widget's buttons
    // return silently.
    if (environment.commandMustBeQueued) {
      throw std::runtime_error("the command cannot be queued: there is no shared container");
    }
    return;
  }
  std::optional<std::string> key;
  // With no key file, or no key read from it, the command is queued unsigned.
  if (environment.keyFile) key = SharedSecret::key(false, *environment.keyFile);
  const WidgetCommand queued = key ? command.signedWith(*key) : command;
  const auto location = WidgetCommand::fileURL(*environment.container);
  // enqueueOrThrow lets a failed write reach the caller before anything is announced; enqueue does
  // not report it.
  if (environment.commandMustBeQueued) {
    WidgetCommand::enqueueOrThrow(queued, location);
  } else {
    WidgetCommand::enqueue(queued, location);
  }
  // The notification follows the write, so the command is already in the file when the host is
  // told.
  if (environment.notificationFolder) {
    DistributedNotification::post(SensorStatus::commandNotification, *environment.notificationFolder);
  }
}

}  // namespace quelvaris::IntentPlumbing
