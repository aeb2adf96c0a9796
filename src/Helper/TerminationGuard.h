#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Helper/TerminationVerdict.h"

// The rule that decides whether the helper may terminate a process at all.
namespace quelvaris::TerminationGuard {

// The 34 executable names that are never terminated. A name matches only when it equals one of them, characters
// and case. Built once, on first use.
const std::set<std::string, std::less<>>& protectedNames();

// The first test that applies decides: `pid` below 2, or equal to `helperPid` (the deciding process's own, which
// would end before it could answer) -> protectedProcess; no live start time (the process's usage cannot be read) ->
// noSuchProcess; live start time different from the expected one -> identityChanged; `name` protected ->
// protectedProcess; otherwise allowed. `name` is the kernel's short name, which keeps only the first 15 bytes, so a
// protected name longer than that is also compared with `executableFileName` (the last component of the process's
// executable path; empty when it cannot be read). Pure; callable from any thread.
TerminationVerdict decide(std::int32_t pid, std::int32_t helperPid, std::uint64_t expectedStartAbsTime,
                          std::optional<std::uint64_t> liveStartAbsTime, std::string_view name,
                          std::string_view executableFileName);

}  // namespace quelvaris::TerminationGuard
