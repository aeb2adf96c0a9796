/*
 * Decides whether the helper may terminate a process, from its id, its expected and live start
 * times and its names. The tests run in a fixed order, so an unknown or replaced process is
 * reported before the protected list is consulted. The protected names are a function-local static
 * set built on the first call, with a transparent comparator so that string_view lookups need no
 * copy.
 */
#include "Helper/TerminationGuard.h"

namespace quelvaris::TerminationGuard {

const std::set<std::string, std::less<>>& protectedNames() {
  static const std::set<std::string, std::less<>> names{
      "launchd",        "kernel_task",        "WindowServer", "loginwindow",       "logind",
      "securityd",      "syslogd",            "notifyd",      "opendirectoryd",    "coreauthd",
      "trustd",         "syspolicyd",         "endpointsecurityd", "sysmond",      "watchdogd",
      "tccd",           "amfid",              "authd",        "sshd",              "configd",
      "mDNSResponder",  "fseventsd",          "cfprefsd",     "diskarbitrationd",  "containermanagerd",
      "runningboardd",  "powerd",             "bluetoothd",   "wifid",             "diagnosticd",
      "UserEventAgent", "systemsoundserverd", "timed",        "cron"};
  return names;
}

TerminationVerdict decide(std::int32_t pid, std::int32_t helperPid, std::uint64_t expectedStartAbsTime,
                          std::optional<std::uint64_t> liveStartAbsTime, std::string_view name,
                          std::string_view executableFileName) {
  // The longest name the kernel keeps as a process's short name.
  constexpr std::size_t kShortNameBytes = 15;
  // Ids 0 and 1 and the helper's own id are refused before any other test.
  if (pid < 2 || pid == helperPid) return TerminationVerdict::protectedProcess;
  if (!liveStartAbsTime) return TerminationVerdict::noSuchProcess;
  if (*liveStartAbsTime != expectedStartAbsTime) return TerminationVerdict::identityChanged;
  // Byte equality is canonical equality here: no other spelling is canonically equivalent to these ASCII names.
  const bool isProtected = protectedNames().contains(name) ||
                           (executableFileName.size() > kShortNameBytes && protectedNames().contains(executableFileName));
  return isProtected ? TerminationVerdict::protectedProcess : TerminationVerdict::allowed;
}

}  // namespace quelvaris::TerminationGuard
