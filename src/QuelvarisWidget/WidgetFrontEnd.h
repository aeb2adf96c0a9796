#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/CommandLineProgram.h"
#include "SharedIntents/IntentEnvironment.h"

// The command-line stand-in for the platform's widget host: renders the status widget as text or JSON, shows and
// flips the controls, presses the card's buttons, runs the intents and lists the entities.
namespace quelvaris::WidgetFrontEnd {

// Exit codes.
inline constexpr int kSuccess = 0;
// The anomaly named on the command line is not on offer, or the card with the pressed button is not shown; also any
// other failure (a file that cannot be written, say), which the message on standard error names.
inline constexpr int kNotFound = 1;
inline constexpr int kUsageError = CommandLineProgram::kUsageError;

// Runs one command line (without the program name). Text output replaces control characters in texts that come
// from other programs (process names, summaries, kinds, condition keys) with U+FFFD; JSON output keeps them. A
// command that cannot be queued ends the run with kNotFound and a message naming the queue file (or saying there is
// no container), and no answer.
int run(const std::vector<std::string>& arguments, const IntentEnvironment& environment, std::ostream& out,
        std::ostream& err);

// `text` with every C0 control, DEL and C1 control replaced by U+FFFD, so a terminal shows it and never obeys it.
std::string printable(std::string_view text);

}  // namespace quelvaris::WidgetFrontEnd
