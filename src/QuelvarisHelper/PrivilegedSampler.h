#pragma once

#include <cstdint>
#include <vector>

#include "Collector/ProcessSample.h"

// The helper's sampling pass and guarded termination, run with the helper's privileges.
namespace quelvaris::PrivilegedSampler {

// One sample of every process whose usage can be read, in the order the kernel lists them. GPU time and network
// totals are read once, before the list is taken; every identity is read afresh (no cache), without bundle id or
// version. Every sample carries the same timestamp.
std::vector<ProcessSample> sampleAll();

// Terminates `pid` with SIGTERM when the termination guard allows it (the process id is 2 or above and not the
// helper's own, the process still has `expectedStartAbsTime`, its short name is not protected). Returns the
// TerminationVerdict value: the guard's refusal without any signal, else 0 when the signal was delivered, 3 when the
// system refused it (EPERM), 2 when the process was gone (ESRCH), 4 for any other failure. The signal goes through a
// pidfd opened before the start-time check, so a process that reused the id is never signalled.
std::int32_t terminate(std::int32_t pid, std::uint64_t expectedStartAbsTime);

}  // namespace quelvaris::PrivilegedSampler
