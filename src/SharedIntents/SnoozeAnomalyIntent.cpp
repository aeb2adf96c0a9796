/*
 * Queues a snoozeCondition command for one anomaly's condition key, with seconds from the duration
 * at the issue time, and answers with the fixed dialog.
 */
#include "SharedIntents/SnoozeAnomalyIntent.h"

#include "SharedIntents/IntentPlumbing.h"

namespace quelvaris {

SnoozeAnomalyIntent::SnoozeAnomalyIntent(std::string conditionKey, std::string processName, SnoozeDuration duration,
                                         Date now)
    : target{std::move(conditionKey), std::move(processName), "", "", 3, now}, duration(duration) {}

IntentResult SnoozeAnomalyIntent::perform(const IntentEnvironment& environment) const {
  WidgetCommand command;
  command.action = WidgetCommand::Action::snoozeCondition;
  command.conditionKey = target.id;
  command.issuedAt = environment.now();
  // Computing from issuedAt keeps length and timestamp consistent; oneHour gives 3600.
  command.snoozeSeconds = snooze_duration::seconds(duration, command.issuedAt, environment.calendar);
  IntentPlumbing::enqueue(command, environment);
  return {std::nullopt, std::string(dialog)};
}

}  // namespace quelvaris
