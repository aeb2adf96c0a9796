#pragma once

#include <string_view>

#include "SharedIntents/IntentEnvironment.h"
#include "SharedIntents/IntentResult.h"

namespace quelvaris {

// Answers with the status's one-sentence summary, as the result value and as the spoken dialog. Queues nothing.
struct ShowStatusIntent {
  static constexpr std::string_view title = "Show Status";

  IntentResult perform(const IntentEnvironment& environment) const;
};

}  // namespace quelvaris
