/*
 * Queues a snoozeAll command whose seconds come from the chosen duration at the issue time, then
 * answers with a dialog that names the span.
 */
#include "SharedIntents/SnoozeAlertsIntent.h"

#include <string>

#include "SharedIntents/IntentPlumbing.h"

namespace quelvaris {

IntentResult SnoozeAlertsIntent::perform(const IntentEnvironment& environment) const {
  WidgetCommand command;
  command.action = WidgetCommand::Action::snoozeAll;
  command.issuedAt = environment.now();
  // Uses issuedAt rather than a second clock read, so the length and the stamp agree.
  command.snoozeSeconds = snooze_duration::seconds(duration, command.issuedAt, environment.calendar);
  IntentPlumbing::enqueue(command, environment);
  // Any value other than oneHour reads as the rest of today.
  const std::string span = duration == SnoozeDuration::oneHour ? "for an hour" : "for the rest of today";
  return {std::nullopt, "Alerts snoozed " + span + ". Detection keeps running."};
}

}  // namespace quelvaris
