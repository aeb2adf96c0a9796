/*
 * Checks the text Probe::report builds from a uid, a list of process samples, a predicate marking
 * root-owned pids and a re-run command line. Each case compares the whole three-line report: a
 * header naming the uid, the sample count split by the predicate, and one verdict line.
 */
#include <gtest/gtest.h>

#include "QuelvarisHelper/Probe.h"
#include "Support/CommaLocale.h"

namespace quelvaris {
namespace {

ProcessSample sample(std::int32_t pid, std::string name, std::uint64_t residentBytes = 0) {
  ProcessSample sample;
  sample.identity.pid = pid;
  sample.identity.executableName = std::move(name);
  sample.residentBytes = residentBytes;
  return sample;
}

TEST(Probe, ReportLines) {
  // Stands in for looking up owners: pids under 100 count as root-owned, so in the "normal user"
  // case pid 7 is root's and pid 4000 is not.
  const auto rootPids = [](std::int32_t pid) { return pid < 100; };
  const std::string rerun = "sudo '/opt/q/QuelvarisHelper' --probe";
  struct Case {
    const char* what;
    std::uint32_t uid;
    std::vector<ProcessSample> samples;
    std::string expected;
  };
  // The verdict needs an exact, case-sensitive name: "Dasd" and "dasd " are not dasd. A dasd that
  // is found wins even under uid 501. 3'221'225'472 bytes is 3 × 2^30, shown as 3.00 GB, and
  // 1'615'612'736 is about 1.505 × 2^30, shown as 1.50.
  for (const auto& c : {
           Case{"dasd found",
                0,
                {sample(5, "launchd"), sample(50, "dasd", 3'221'225'472), sample(60, "dasd", 1)},
                "QuelvarisHelper --probe (running as uid 0)\n"
                "sampled 3 processes: 3 root-owned, 0 user-owned\n"
                "✅ dasd IS readable — RSS 3.00 GB (the founding process, now visible)\n"},
           Case{"dasd rounds to two decimals",
                501,
                {sample(500, "dasd", 1'610'612'736 + 5'000'000)},
                "QuelvarisHelper --probe (running as uid 501)\n"
                "sampled 1 processes: 0 root-owned, 1 user-owned\n"
                "✅ dasd IS readable — RSS 1.50 GB (the founding process, now visible)\n"},
           Case{"root without dasd",
                0,
                {sample(1, "init"), sample(200, "Dasd"), sample(300, "dasd ")},
                "QuelvarisHelper --probe (running as uid 0)\n"
                "sampled 3 processes: 1 root-owned, 2 user-owned\n"
                "⚠️ dasd not in sample (may not be running), but root processes ARE readable\n"},
           Case{"normal user",
                1000,
                {sample(7, "init"), sample(4000, "bash")},
                "QuelvarisHelper --probe (running as uid 1000)\n"
                "sampled 2 processes: 1 root-owned, 1 user-owned\n"
                "❌ not running as root — re-run with: sudo '/opt/q/QuelvarisHelper' --probe\n"},
           Case{"nothing readable",
                1000,
                {},
                "QuelvarisHelper --probe (running as uid 1000)\n"
                "sampled 0 processes: 0 root-owned, 0 user-owned\n"
                "❌ not running as root — re-run with: sudo '/opt/q/QuelvarisHelper' --probe\n"},
       }) {
    EXPECT_EQ(Probe::report(c.uid, c.samples, rootPids, rerun), c.expected) << c.what;
  }
}

TEST(Probe, SizeIgnoresTheLocale) {
  testing::CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << locale.whyUnavailable();
  const std::string report =
      Probe::report(0, {sample(50, "dasd", 1'610'612'736)}, [](std::int32_t) { return true; }, "sudo x --probe");
  // A comma-decimal locale must not turn the size into "1,50".
  EXPECT_NE(report.find("RSS 1.50 GB"), std::string::npos) << report;
}

}  // namespace
}  // namespace quelvaris
