#pragma once

#include <filesystem>
#include <optional>

#include "Foundation/Calendar.h"
#include "Foundation/Clock.h"

namespace quelvaris {

// Where the intents find what they share with the host: the shared container (status file, command queue, shared
// defaults), the command key, the folder of notification listeners, the clock and the user's calendar. Production
// code takes system(); tests point every member at a temporary folder and a manual clock.
struct IntentEnvironment {
  // The shared container; nullopt when none resolves (then nothing is read, queued or announced).
  std::optional<std::filesystem::path> container;
  // The command key's file; nullopt when none resolves (commands are then queued unsigned).
  std::optional<std::filesystem::path> keyFile;
  // The folder of notification listeners; nullopt when none resolves (nothing is announced).
  std::optional<std::filesystem::path> notificationFolder;
  const Clock* clock = &SystemClock::shared();
  Calendar calendar = Calendar::current();
  // False for the widget's buttons and controls, whose intents never fail over the queue (a command that cannot be
  // written there is dropped). A caller that reports what an intent did to someone sets it, so that an intent whose
  // command is not queued throws (see IntentPlumbing::enqueue) instead of answering as though it were.
  bool commandMustBeQueued = false;

  // The container, key and notification folder this user's host uses (the container is created when missing), the
  // system clock and the local calendar. Reads the environment on every call.
  static IntentEnvironment system();

  Date now() const { return clock->now(); }
};

}  // namespace quelvaris
