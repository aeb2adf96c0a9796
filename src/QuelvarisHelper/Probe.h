#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Collector/ProcessSample.h"

// The helper's "--probe" mode: one privileged pass and a three-line report of what the program can read.
namespace quelvaris::Probe {

// Takes the samples, prints the report on standard output and returns.
void run();

// The report's three lines, each ended by a newline: the real `uid`; the sample count split into root-owned and
// user-owned (`isRootOwned` is asked afresh for each sample's process id; a failed read counts as user-owned); and
// the line about the first sample named "dasd", or the root or not-root line, which ends with `rerunCommand`.
std::string report(std::uint32_t uid, const std::vector<ProcessSample>& samples,
                   const std::function<bool(std::int32_t)>& isRootOwned, std::string_view rerunCommand);

}  // namespace quelvaris::Probe
