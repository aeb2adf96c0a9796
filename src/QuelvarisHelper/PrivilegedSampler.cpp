#include "QuelvarisHelper/PrivilegedSampler.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "Action/ProcessHandle.h"
#include "Collector/Collector.h"
#include "Foundation/Clock.h"
#include "Helper/TerminationGuard.h"
#include "Platform/Linux/ProcFS.h"

namespace quelvaris::PrivilegedSampler {

std::vector<ProcessSample> sampleAll() {
  // The pass's time and clock reading come first and the GPU and network figures before the process list, so a
  // process that starts during the network wait is still sampled. The collector serves this one pass, so it keeps no
  // identities and reads every one afresh.
  const ManualClock timestamp(SystemClock::shared().now());
  const std::uint64_t clockReading = MachineClock::now();
  const GPUSampler::Reading gpu = GPUSampler::read();
  const auto network = NetworkStatsSampler::shared().snapshotTotals(1.0);
  // The host fills bundle details from its own view; the helper reports processes only and, running as root, opens
  // no file that another user placed beside a program.
  Collector collector({}, {.clock = &timestamp,
                           .machineClock = [clockReading] { return clockReading; },
                           .gpu = [&gpu] { return gpu; },
                           .network = [&network] { return network; },
                           .lookUpBundles = false,
                           .keepIdentities = false});
  return collector.sampleAll();
}

std::int32_t terminate(std::int32_t pid, std::uint64_t expectedStartAbsTime) {
  const ProcessHandle handle(pid);
  std::string name;
  std::string executableFileName;
  if (handle.exists()) {
    ProcFS proc;
    name = Collector::stringFromCBuffer(proc.shortName(pid));
    executableFileName = std::filesystem::path(proc.executablePath(pid)).filename();
  }
  const TerminationVerdict verdict = TerminationGuard::decide(pid, ::getpid(), expectedStartAbsTime,
                                                              handle.liveStartAbsTime(), name, executableFileName);
  if (verdict != TerminationVerdict::allowed) return termination_verdict::rawValue(verdict);
  return termination_verdict::rawValue(handle.send(SIGTERM));
}

}  // namespace quelvaris::PrivilegedSampler
