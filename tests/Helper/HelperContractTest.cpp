/*
 * Tests for the helper's fixed names and signing requirements, the mapping between termination
 * verdicts and their raw integers, and the order in which TerminationGuard::decide applies its
 * checks. Each guard case gives a pid, the identity the caller expects, the identity now live
 * (none when the process is gone), a short name and an optional executable file name, and expects
 * one verdict.
 */
#include <gtest/gtest.h>

#include "Helper/HelperConstants.h"
#include "Helper/TerminationGuard.h"
#include "Helper/TerminationVerdict.h"

namespace quelvaris {
namespace {

TEST(HelperConstants, NamesVersionAndRequirements) {
  EXPECT_EQ(HelperConstants::machServiceName, "app.quelvaris.helper");
  EXPECT_EQ(HelperConstants::daemonPlistName, "app.quelvaris.helper.plist");
  EXPECT_EQ(HelperConstants::version, "0.1.7");
  EXPECT_EQ(HelperConstants::teamID, "K2XW9PLM4T");
  EXPECT_EQ(
      HelperConstants::clientRequirement(),
      R"(anchor apple generic and certificate leaf[subject.OU] = "K2XW9PLM4T" and identifier "app.quelvaris.sensor")");
  EXPECT_EQ(
      HelperConstants::helperRequirement(),
      R"(anchor apple generic and certificate leaf[subject.OU] = "K2XW9PLM4T" and identifier "app.quelvaris.helper")");
  // Comparing addresses checks that every call returns the same stored string rather than building
  // a new one.
  EXPECT_EQ(&HelperConstants::clientRequirement(), &HelperConstants::clientRequirement());
}

TEST(TerminationVerdict, RawValuesRoundTripAndOthersGiveNone) {
  // Raw values 0 through 5 each map to a verdict and back to the same number, so six verdicts are
  // covered.
  for (std::int32_t value = 0; value <= 5; ++value) {
    const auto verdict = termination_verdict::fromRawValue(value);
    ASSERT_TRUE(verdict.has_value()) << value;
    EXPECT_EQ(termination_verdict::rawValue(*verdict), value);
  }
  EXPECT_EQ(termination_verdict::fromRawValue(3), TerminationVerdict::notPermitted);
  // Values outside 0 through 5, including both int32 extremes, give no verdict instead of a
  // wrapped or clamped one.
  for (std::int32_t value : {-1, 6, 255, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(termination_verdict::fromRawValue(value), std::nullopt) << value;
  }
}

TEST(TerminationGuard, TestsApplyInOrder) {
  // The live field set to nullopt means the process is gone. An empty executableFileName means
  // only the short name is checked.
  struct Case {
    const char* what;
    std::int32_t pid;
    std::optional<std::uint64_t> live;
    std::string_view name;
    TerminationVerdict expected;
    std::string_view executableFileName = "";
  };
  // A live identity of kExpected + 1 stands for a pid that a different process now uses.
  constexpr std::uint64_t kExpected = 5'000;
  constexpr std::int32_t kHelperPid = 4'000;
  for (const auto& c : {
           // The cases fix the order of checks. Pids below 2 and the helper's own pid are
           // protected before liveness is looked at, so a gone helper pid is still protected. A
           // gone process, then a changed identity, come before any name check. Names then match
           // only exactly and case-sensitively, against the short name or the executable's file
           // name.
           Case{"pid 1, matching, unprotected", 1, kExpected, "worker", TerminationVerdict::protectedProcess},
           Case{"pid 0 is refused first", 0, kExpected, "kernel_task", TerminationVerdict::protectedProcess},
           Case{"negative pid", -42, std::nullopt, "worker", TerminationVerdict::protectedProcess},
           Case{"INT32_MIN", INT32_MIN, kExpected, "worker", TerminationVerdict::protectedProcess},
           Case{"gone beats protected name", 300, std::nullopt, "launchd", TerminationVerdict::noSuchProcess},
           Case{"reused beats protected name", 300, kExpected + 1, "launchd", TerminationVerdict::identityChanged},
           Case{"protected name", 300, kExpected, "launchd", TerminationVerdict::protectedProcess},
           Case{"last protected name", 300, kExpected, "cron", TerminationVerdict::protectedProcess},
           Case{"mixed-case protected name", 300, kExpected, "mDNSResponder", TerminationVerdict::protectedProcess},
           Case{"case differs", 300, kExpected, "LAUNCHD", TerminationVerdict::allowed},
           Case{"prefix of a name", 300, kExpected, "cro", TerminationVerdict::allowed},
           Case{"empty name", 300, kExpected, "", TerminationVerdict::allowed},
           Case{"pid 2", 2, kExpected, "worker", TerminationVerdict::allowed},
           Case{"the helper itself", kHelperPid, kExpected, "worker", TerminationVerdict::protectedProcess},
           Case{"the helper itself, even when gone", kHelperPid, std::nullopt, "worker",
                TerminationVerdict::protectedProcess},
           // The kernel's short name keeps 15 bytes; longer protected names are found through the executable.
           Case{"long name, 17 bytes", 300, kExpected, "endpointsecurit", TerminationVerdict::protectedProcess,
                "endpointsecurityd"},
           Case{"long name, 16 bytes", 300, kExpected, "diskarbitration", TerminationVerdict::protectedProcess,
                "diskarbitrationd"},
           Case{"long name, whatever the short name", 300, kExpected, "worker", TerminationVerdict::protectedProcess,
                "containermanagerd"},
           Case{"long name, 18 bytes", 300, kExpected, "systemsoundserv", TerminationVerdict::protectedProcess,
                "systemsoundserverd"},
           Case{"truncated short name alone", 300, kExpected, "systemsoundserv", TerminationVerdict::allowed},
           Case{"long executable name in other case", 300, kExpected, "endpointsecurit", TerminationVerdict::allowed,
                "EndpointSecurityd"},
           Case{"long executable name, process gone", 300, std::nullopt, "", TerminationVerdict::noSuchProcess,
                "endpointsecurityd"},
           Case{"unprotected executable", 300, kExpected, "worker", TerminationVerdict::allowed, "worker-process-pool"},
       }) {
    // The second argument is the helper's own pid, so the guard can refuse to terminate the helper
    // itself.
    EXPECT_EQ(TerminationGuard::decide(c.pid, kHelperPid, kExpected, c.live, c.name, c.executableFileName), c.expected)
        << c.what;
  }
}

}  // namespace
}  // namespace quelvaris
