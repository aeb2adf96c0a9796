/*
 * Builds status-widget entries without keeping any state. The placeholder never reads the status
 * file. current, snapshot and timeline each read the status afresh through IntentPlumbing and date
 * the entry with the environment's clock.
 */
#include "Widget/StatusProvider.h"

#include "SharedIntents/IntentPlumbing.h"

namespace quelvaris::StatusProvider {

StatusEntry placeholder(Date now) {
  SensorStatus status = IntentPlumbing::fallbackStatus(now);
  // The fallback status is copied and given 500 watched processes.
  status.watchedProcessCount = 500;
  return {now, status};
}

StatusEntry current(const IntentEnvironment& environment) {
  return {environment.now(), IntentPlumbing::readStatus(environment)};
}

StatusEntry snapshot(const IntentEnvironment& environment) { return current(environment); }

std::vector<StatusEntry> timeline(const IntentEnvironment& environment) { return {current(environment)}; }

}  // namespace quelvaris::StatusProvider
