/*
 * Queues a runScan command stamped with the environment's clock and answers with the fixed dialog;
 * the command names no condition or duration.
 */
#include "SharedIntents/RunScanIntent.h"

#include <string>

#include "SharedIntents/IntentPlumbing.h"

namespace quelvaris {

IntentResult RunScanIntent::perform(const IntentEnvironment& environment) const {
  WidgetCommand command;
  command.action = WidgetCommand::Action::runScan;
  command.issuedAt = environment.now();
  IntentPlumbing::enqueue(command, environment);
  return {std::nullopt, std::string(dialog)};
}

}  // namespace quelvaris
