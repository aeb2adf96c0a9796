/*
 * Writes the switch to the shared defaults before queueing the matching setMonitoring command, so
 * the control reads the new value back; a failed write throws before anything is queued.
 */
#include "SharedIntents/ToggleMonitoringIntent.h"

#include "SharedIntents/IntentPlumbing.h"
#include "SharedIntents/SharedDefaults.h"

namespace quelvaris {

IntentResult ToggleMonitoringIntent::perform(const IntentEnvironment& environment) const {
  SharedDefaults::setMonitoringEnabled(environment.container, value);
  WidgetCommand command;
  command.action = WidgetCommand::Action::setMonitoring;
  command.monitoringEnabled = value;
  command.issuedAt = environment.now();
  IntentPlumbing::enqueue(command, environment);
  // No value and no dialog.
  return {};
}

}  // namespace quelvaris
