/*
 * Turns an anomaly into an acknowledge command for its condition key, stamps it with the
 * environment's clock and queues it through IntentPlumbing; the answer is always the fixed dialog.
 */
#include "SharedIntents/AcknowledgeAnomalyIntent.h"

#include "SharedIntents/IntentPlumbing.h"

namespace quelvaris {

AcknowledgeAnomalyIntent::AcknowledgeAnomalyIntent(std::string conditionKey, std::string processName, Date now)
    : target{std::move(conditionKey), std::move(processName), "", "", 3, now} {}

IntentResult AcknowledgeAnomalyIntent::perform(const IntentEnvironment& environment) const {
  WidgetCommand command;
  command.action = WidgetCommand::Action::acknowledge;
  // Only the target's id reaches the command; its process name, kind and summary do not.
  command.conditionKey = target.id;
  command.issuedAt = environment.now();
  IntentPlumbing::enqueue(command, environment);
  return {std::nullopt, std::string(dialog)};
}

}  // namespace quelvaris
