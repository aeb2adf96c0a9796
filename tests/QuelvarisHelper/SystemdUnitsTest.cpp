/*
 * Checks the systemd socket and service units the build configures against the helper's
 * compiled-in defaults and install paths, then has systemd-analyze verify them. Each file is read
 * whole as text and searched for exact lines wrapped in newlines, so a setting must stand on its
 * own line and match exactly.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Foundation/ShellQuote.h"
#include "Helper/HelperConstants.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

// The packaging folder sits two levels above the test fixtures folder.
std::filesystem::path packagingDir() { return testing::fixturesDir().parent_path().parent_path() / "packaging"; }
// The units as the build configured them for its install.
std::filesystem::path unitsDir() { return QUELVARIS_UNITS_DIR; }

std::string contents(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(SystemdUnits, SocketMatchesTheHelpersDefaults) {
  const std::string socket = contents(unitsDir() / "app.quelvaris.helper.socket");
  EXPECT_NE(socket.find("\nListenStream=" + std::string(HelperConstants::defaultSocketPath) + "\n"), std::string::npos);
  const std::string group(HelperConstants::defaultClientGroup);
  for (const std::string& line :
       {std::string("\nSocketUser=root\n"), "\nSocketGroup=" + group + "\n", std::string("\nSocketMode=0660\n")}) {
    EXPECT_NE(socket.find(line), std::string::npos) << line;
  }
  // The socket's group must also be created by the sysusers.d file, declared there as a group
  // line.
  EXPECT_NE(contents(packagingDir() / "sysusers.d/quelvaris.conf").find("\ng " + group + " -\n"), std::string::npos);
  const std::string service = contents(unitsDir() / "app.quelvaris.helper.service");
  // Only the CapabilityBoundingSet key is checked, not its value.
  for (const char* line : {"\nNoNewPrivileges=yes\n", "\nProtectSystem=strict\n", "\nCapabilityBoundingSet="}) {
    EXPECT_NE(service.find(line), std::string::npos) << line;
  }
}

TEST(SystemdUnits, ServiceNamesTheFilesWhereThisBuildInstallsThem) {
  const std::string service = contents(unitsDir() / "app.quelvaris.helper.service");
  for (const char* line : {"\nExecStart=" QUELVARIS_INSTALLED_HELPER "\n",
                          "\nEnvironment=QUELVARIS_HELPER_CLIENT=" QUELVARIS_INSTALLED_HOST "\n"}) {
    EXPECT_NE(service.find(line), std::string::npos) << line << service;
  }
  EXPECT_EQ(service.find('@'), std::string::npos) << service;
}

TEST(SystemdUnits, VerifyCleanly) {
  const char* tool = "/usr/bin/systemd-analyze";
  if (::access(tool, X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  // Checked against the built program, since verification also checks that ExecStart can run.
  testing::TempDir dir;
  std::filesystem::copy_file(unitsDir() / "app.quelvaris.helper.socket", dir / "app.quelvaris.helper.socket");
  std::string service = contents(unitsDir() / "app.quelvaris.helper.service");
  const std::string installed = QUELVARIS_INSTALLED_HELPER;
  // Swaps the first occurrence of the install path for the built binary. If the path is absent,
  // find returns npos and replace throws std::out_of_range.
  service.replace(service.find(installed), installed.size(), (testing::binDir() / "QuelvarisHelper").string());
  // The temporary stream is flushed and closed at the end of this statement, before verify reads
  // the file.
  std::ofstream(dir / "app.quelvaris.helper.service") << service;
  // Runs through the shell so 2>&1 folds diagnostics into the captured output, and the paths are
  // quoted for that shell.
  auto verify = testing::ChildProcess::exec(
      {"/bin/sh", "-c",
       std::string(tool) + " verify --man=no " + shellQuoted((dir / "app.quelvaris.helper.socket").string()) + " " +
           shellQuoted((dir / "app.quelvaris.helper.service").string()) + " 2>&1"},
      {.captureOutput = true});
  // Any message from verify fails the test, even when it exits 0.
  EXPECT_EQ(verify.output(), "");
  const int status = verify.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace quelvaris
