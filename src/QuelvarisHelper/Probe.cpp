/*
 * Runs one privileged sampling pass and reduces it to a text report: a count of root-owned
 * samples, then a verdict line chosen by whether a sample named "dasd" is present and whether the
 * real uid is 0.
 */
#include "QuelvarisHelper/Probe.h"

#include <unistd.h>

#include <iostream>

#include "Foundation/NumberText.h"
#include "Foundation/ShellQuote.h"
#include "Platform/Linux/ProcFS.h"
#include "QuelvarisHelper/PrivilegedSampler.h"

namespace quelvaris::Probe {

std::string report(std::uint32_t uid, const std::vector<ProcessSample>& samples,
                   const std::function<bool(std::int32_t)>& isRootOwned, std::string_view rerunCommand) {
  std::size_t rootOwned = 0;
  for (const auto& sample : samples) {
    if (isRootOwned(sample.identity.pid)) ++rootOwned;
  }
  std::string text = "QuelvarisHelper --probe (running as uid " + std::to_string(uid) + ")\n";
  text += "sampled " + std::to_string(samples.size()) + " processes: " + std::to_string(rootOwned) + " root-owned, " +
          std::to_string(samples.size() - rootOwned) + " user-owned\n";
  for (const auto& sample : samples) {
    // The first matching sample ends the report early; its resident bytes are divided by 2^30, so
    // 3221225472 bytes prints as 3.00.
    if (sample.identity.executableName != "dasd") continue;
    const std::string gigabytes = fixedText(static_cast<double>(sample.residentBytes) / 1073741824.0, 2);
    return text + "✅ dasd IS readable — RSS " + gigabytes + " GB (the founding process, now visible)\n";
  }
  // Reached only when no sample named "dasd" matched.
  if (uid == 0) return text + "⚠️ dasd not in sample (may not be running), but root processes ARE readable\n";
  return text + "❌ not running as root — re-run with: " + std::string(rerunCommand) + "\n";
}

void run() {
  const std::uint32_t uid = ::getuid();
  const auto samples = PrivilegedSampler::sampleAll();
  ProcFS proc;
  std::string program = proc.executablePath(::getpid());
  // An unreadable executable path falls back to the bare program name, which the shell-quoted
  // rerun command then carries.
  if (program.empty()) program = "QuelvarisHelper";
  const auto isRootOwned = [&proc](std::int32_t pid) { return proc.effectiveUid(pid) == 0u; };
  std::cout << report(uid, samples, isRootOwned, "sudo " + shellQuoted(program) + " --probe") << std::flush;
}

}  // namespace quelvaris::Probe
