/*
 * Answers with the status summary line as both value and dialog; with no readable status it
 * summarises the fallback.
 */
#include "SharedIntents/ShowStatusIntent.h"

#include "SharedIntents/IntentPlumbing.h"

namespace quelvaris {

IntentResult ShowStatusIntent::perform(const IntentEnvironment& environment) const {
  const std::string line = IntentPlumbing::readStatus(environment).summaryLine();
  return {line, line};
}

}  // namespace quelvaris
