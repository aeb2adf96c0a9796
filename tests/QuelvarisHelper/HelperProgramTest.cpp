// The helper program itself, started the way the service manager starts it (an activated socket), talked to over
// its real socket by real client processes.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Action/ProcessHandle.h"
#include "Collector/ProcessSample.h"
#include "Foundation/Json.h"
#include "Helper/HelperClient.h"
#include "Helper/HelperFrame.h"
#include "Helper/HelperServer.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

using testing::ChildProcess;
using testing::signalBit;

constexpr const char* kClientModeVariable = "QUELVARIS_TEST_HELPER_CLIENT";
constexpr const char* kConnectedClientVariable = "QUELVARIS_TEST_HELPER_CONNECTED_FD";
constexpr int kAnswered = 0;
constexpr int kClosedWithoutAByte = 3;
constexpr int kOtherFailure = 4;
// The exit status of a program into which the test's preload library was loaded.
constexpr int kPreloaded = 42;
// The descriptor on which a client that connected before an exec speaks.
constexpr int kConnectedFd = 10;
constexpr uid_t kNobody = 65534;

// Asks the helper at `socketPath` for its version.
int versionExchange(const char* socketPath) {
  try {
    HelperClient client(socketPath);
    return client.version() == "0.1.7" ? kAnswered : kOtherFailure;
  } catch (const HelperClientError& error) {
    return error.kind == HelperClientError::Kind::connectionClosed ? kClosedWithoutAByte : kOtherFailure;
  }
}

// Asks for the version on the connection `fd`, which some earlier program opened.
int versionExchangeOn(int fd) {
  if (!helper_frame::writeAll(fd, helper_frame::frame(helper_frame::requestBody({})))) return kClosedWithoutAByte;
  const auto body = helper_frame::readFrame(fd, helper_frame::kMaxReplyBody);
  if (!body) return kClosedWithoutAByte;
  const auto reply = helper_frame::parseReply(*body);
  return reply && reply->version == "0.1.7" ? kAnswered : kOtherFailure;
}

// Started with a client-mode variable set (by the tests below, as a copy of itself or as itself), this program
// is nothing but a helper client: it asks for the version, on a new connection or on the one it inherited, and
// exits with the outcome.
[[maybe_unused]] const int kClientMode = [] {
  if (const char* socketPath = std::getenv(kClientModeVariable)) ::_exit(versionExchange(socketPath));
  if (const char* fd = std::getenv(kConnectedClientVariable)) {
    int number = -1;
    std::from_chars(fd, fd + std::strlen(fd), number);
    ::_exit(versionExchangeOn(number));
  }
  return 0;
}();

std::filesystem::path self() { return std::filesystem::canonical("/proc/self/exe"); }

int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status; }

class HelperProgramTest : public ::testing::Test {
 protected:
  // Starts the helper on a socket that any user may reach, serving `allowedClient` run with the group
  // `clientGroup` (by default, as this test runs).
  void startHelper(const std::vector<std::string>& extraEnvironment = {},
                   const std::vector<std::string>& arguments = {},
                   const std::filesystem::path& allowedClient = self(), gid_t clientGroup = ::getegid()) {
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_exec);
    const int listener = HelperServer::bindListeningSocket(socketPath, 0666);
    std::vector<std::string> environment{"QUELVARIS_HELPER_CLIENT=" + allowedClient.string(),
                                         "QUELVARIS_HELPER_CLIENT_GROUP=" + std::to_string(clientGroup)};
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<std::string> argv{(testing::binDir() / "QuelvarisHelper").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    helper_.emplace(ChildProcess::exec(argv, {.environment = environment, .passedFd = listener}));
    ::close(listener);
  }

  ChildProcess& helper() { return *helper_; }

  // Runs `program` (this test program or a copy of it) as a client of the helper and returns its exit code.
  int runClient(const std::filesystem::path& program) {
    auto client = ChildProcess::exec({program.string()},
                                     {.environment = {std::string(kClientModeVariable) + "=" + socketPath.string()}});
    return exitCode(client.wait());
  }

  testing::TempDir dir;
  std::filesystem::path socketPath = dir / "helper.sock";

 private:
  std::optional<ChildProcess> helper_;
};

TEST_F(HelperProgramTest, SamplesAndTerminatesRealProcesses) {
  startHelper();
  HelperClient client(socketPath);
  EXPECT_EQ(client.version(), "0.1.7");

  auto child = ChildProcess::sleeper();
  const pid_t pid = child.pid();
  const auto start = ProcessHandle(pid).liveStartAbsTime().value();
  const auto json = client.sampleAll();
  ASSERT_TRUE(json.has_value());
  const auto parsed = json::parse(*json);
  const auto samples = ProcessSample::arrayFromJson(parsed);
  const auto found = std::find_if(samples.begin(), samples.end(),
                                  [&](const ProcessSample& sample) { return sample.identity.pid == pid; });
  ASSERT_NE(found, samples.end());
  EXPECT_EQ(found->identity.executableName, "sleep");
  EXPECT_EQ(found->identity.startAbsTime, start);
  for (const auto& record : parsed) {
    EXPECT_FALSE(record["identity"].contains("bundleID"));
    EXPECT_FALSE(record["identity"].contains("appVersion"));
  }

  EXPECT_EQ(client.terminate(pid, start + 1), 1);
  EXPECT_EQ(child.pendingSignals() & signalBit(SIGTERM), 0u);
  for (std::int32_t pid : {0, 1, -1}) EXPECT_EQ(client.terminate(pid, 0), 5) << pid;
  // Asked to end itself, the helper refuses and stays to answer.
  const pid_t helperPid = helper().pid();
  EXPECT_EQ(client.terminate(helperPid, ProcessHandle(helperPid).liveStartAbsTime().value()), 5);
  EXPECT_EQ(client.version(), "0.1.7");
  EXPECT_EQ(client.terminate(pid, start), 0);
  const int status = child.wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(client.terminate(pid, start), 2);
}

TEST_F(HelperProgramTest, NeitherSamplingNorTheProbeWaitsOnAFifoBesideAProgram) {
  ChildProcess bundled = ChildProcess::sleeperAt(dir / "X.app/Contents/MacOS/sleep");
  ASSERT_EQ(::mkfifo((dir / "X.app/Contents/Info.plist").c_str(), 0644), 0);
  startHelper();
  // The reply timeout turns a helper that blocks into a failure instead of a hang.
  HelperClient client(socketPath, 60);
  const auto json = client.sampleAll();
  ASSERT_TRUE(json.has_value());
  const auto samples = ProcessSample::arrayFromJson(json::parse(*json));
  EXPECT_TRUE(std::any_of(samples.begin(), samples.end(),
                          [&](const ProcessSample& sample) { return sample.identity.pid == bundled.pid(); }));

  auto probe = ChildProcess::exec({(testing::binDir() / "QuelvarisHelper").string(), "--probe"},
                                  {.captureOutput = true});
  const auto status = probe.waitFor(std::chrono::seconds(60));
  ASSERT_TRUE(status) << "the probe waits on the FIFO";
  EXPECT_EQ(exitCode(*status), 0);
}

TEST_F(HelperProgramTest, AdmitsOnlyTheAllowedBinary) {
  startHelper({"QUELVARIS_HELPER_CLIENT_UIDS=" + std::to_string(::getuid())});
  EXPECT_EQ(runClient(self()), kAnswered);
  EXPECT_EQ(versionExchange(socketPath.c_str()), kAnswered);

  const auto copy = dir / "copy-of-client";
  std::filesystem::copy_file(self(), copy);
  EXPECT_EQ(runClient(copy), kClosedWithoutAByte);

  if (::geteuid() == 0) {
    auto otherUser = ChildProcess::fork([this](testing::ChildChannel&) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 100;
      return versionExchange(socketPath.c_str());
    });
    EXPECT_EQ(exitCode(otherUser.wait()), kClosedWithoutAByte);
  }
  EXPECT_EQ(versionExchange(socketPath.c_str()), kAnswered);
}

// A group id that names no group of this machine.
gid_t spareGroup() {
  gid_t gid = 42000;
  while (::getgrgid(gid) != nullptr) ++gid;
  return gid;
}

// Runs `program` as user and group nobody with the extra environment entries `environment`. With `connectFirst`,
// the process connects to the helper at `socketPath` before the exec and the program speaks on that connection.
int runAsNobody(const std::filesystem::path& program, std::vector<std::string> environment,
                const std::filesystem::path& socketPath, bool connectFirst) {
  environment.push_back(connectFirst ? std::string(kConnectedClientVariable) + "=" + std::to_string(kConnectedFd)
                                     : std::string(kClientModeVariable) + "=" + socketPath.string());
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string programText = program.string();
  char* argv[] = {programText.data(), nullptr};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  auto child = ChildProcess::fork([&](testing::ChildChannel&) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      return 100;
    }
    if (connectFirst) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 101;
      if (::dup2(fd, kConnectedFd) != kConnectedFd) return 102;
    }
    ::execve(argv[0], argv, envp.data());
    return 127;
  });
  return exitCode(child.wait());
}

// The boundary as installed: a root-owned host binary, setgid to the client group, run by a user outside it.
TEST_F(HelperProgramTest, AdmitsTheSetgidHostAndNothingElseThatRunsAsAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a setgid binary and to run it as nobody";
  struct statvfs mount {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &mount), 0);
  if ((mount.f_flag & ST_NOSUID) != 0) GTEST_SKIP() << "the temporary folder is mounted nosuid";
  const gid_t clientGroup = spareGroup();
  const auto host = dir / "host";
  std::filesystem::copy_file(self(), host);
  ASSERT_EQ(::chown(host.c_str(), 0, clientGroup), 0);
  ASSERT_EQ(::chmod(host.c_str(), 02755), 0);
  // The same program without the setgid bit, to show that the preload library does run where the loader allows it.
  const auto plain = dir / "plain";
  std::filesystem::copy_file(self(), plain);
  const auto preload = dir / "preload.so";
  std::filesystem::copy_file(QUELVARIS_TEST_PRELOAD, preload);
  ::chmod(preload.c_str(), 0755);
  startHelper({}, {}, host, clientGroup);

  const std::string preloading = "LD_PRELOAD=" + preload.string();
  // A sanitizer runtime would otherwise refuse to start behind a preloaded library.
  const std::string sanitizer = "ASAN_OPTIONS=verify_asan_link_order=0";
  EXPECT_EQ(runAsNobody(plain, {preloading, sanitizer}, socketPath, false), kPreloaded);

  struct Case {
    const char* what;
    std::vector<std::string> environment;
    bool connectFirst;
    int expected;
  };
  for (const auto& c : {
           Case{"the setgid host", {}, false, kAnswered},
           Case{"connected as nobody, then exec of the host", {}, true, kClosedWithoutAByte},
           Case{"the host with a preloaded library", {preloading, sanitizer}, false, kAnswered},
       }) {
    EXPECT_EQ(runAsNobody(host, c.environment, socketPath, c.connectFirst), c.expected) << c.what;
  }
  // The right executable in another group: the same file without its setgid bit.
  ASSERT_EQ(::chmod(host.c_str(), 0755), 0);
  EXPECT_EQ(runAsNobody(host, {}, socketPath, false), kClosedWithoutAByte);
}

TEST_F(HelperProgramTest, TrustsTheAllowedBinaryOnlyWhenNobodyElseCanChangeIt) {
  const auto client = dir / "client";
  std::filesystem::copy_file(self(), client);
  startHelper({}, {}, client);
  ::chmod(client.c_str(), 0775);
  EXPECT_EQ(runClient(client), kClosedWithoutAByte);
  ::chmod(client.c_str(), 0757);
  EXPECT_EQ(runClient(client), kClosedWithoutAByte);
  ::chmod(client.c_str(), 0755);
  EXPECT_EQ(runClient(client), kAnswered);
  // A replaced binary is another file, even at the same path.
  std::filesystem::remove(client);
  std::filesystem::copy_file(self(), client);
  EXPECT_EQ(runClient(dir / "client"), kAnswered);
}

TEST_F(HelperProgramTest, ABadFrameDoesNotStopTheHelper) {
  startHelper();
  HelperClient idle(socketPath);
  for (const std::string& bad : {std::string("\x00\x00\x01\x00", 4), helper_frame::frame("\x2a")}) {
    HelperClient victim(socketPath);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    helper_frame::writeAll(fd, bad);
    char byte;
    EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
    EXPECT_EQ(victim.version(), "0.1.7");
  }
  EXPECT_EQ(idle.version(), "0.1.7");
}

TEST_F(HelperProgramTest, RestartForUpdateAnswersThenExitsCleanly) {
  startHelper();
  HelperClient client(socketPath);
  EXPECT_TRUE(client.restartForUpdate());
  EXPECT_EQ(exitCode(helper().wait()), 0);
}

// Asked for help or given what it does not know, the helper answers and exits without binding its socket.
TEST(HelperCommandLine, HelpVersionAndUnknownArgumentsNeverServe) {
  testing::TempDir dir;
  const auto socket = dir / "helper.sock";
  struct Outcome {
    int exitCode;
    std::string output;
    std::string errors;
  };
  // Runs the helper with `arguments`; nullopt when it does not exit by itself (it serves).
  const auto run = [&socket](const std::vector<std::string>& arguments) -> std::optional<Outcome> {
    std::vector<std::string> argv{(testing::binDir() / "QuelvarisHelper").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto child = ChildProcess::exec(argv, {.environment = {"QUELVARIS_HELPER_SOCKET=" + socket.string()},
                                           .captureOutput = true,
                                           .captureErrors = true});
    // A guard that turns a helper that serves into a failure instead of a hang; what it prints is small enough to
    // wait in the pipes until it exits.
    const auto status = child.waitFor(std::chrono::seconds(120));
    if (!status) return std::nullopt;
    std::string output = child.output();
    return Outcome{exitCode(*status), output, child.errors()};
  };
  const auto help = run({"--help"});
  ASSERT_TRUE(help) << "--help serves";
  const std::string usage = help->output;
  EXPECT_EQ(help->exitCode, 0);
  ASSERT_TRUE(usage.starts_with("usage: QuelvarisHelper ")) << usage;
  EXPECT_FALSE(std::filesystem::exists(socket));
  const auto unknown = [&usage](const std::string& argument) {
    return "QuelvarisHelper: unknown argument " + argument + "\n" + usage;
  };
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    std::string output;
    std::string errors;
  } cases[] = {
      {{"-h"}, 0, usage, ""},
      {{"--probe", "--help"}, 0, usage, ""},
      {{"--version"}, 0, "QuelvarisHelper 0.1.7\n", ""},
      {{"--serve"}, 64, "", unknown("--serve")},
      {{"probe"}, 64, "", unknown("probe")},
      {{"--probe=1"}, 64, "", unknown("--probe=1")},
      {{"--verbose", "--probe"}, 64, "", unknown("--verbose")},
      {{"--probe", "--verbose"}, 64, "", unknown("--verbose")},
      {{""}, 64, "", unknown("")},
  };
  for (const auto& item : cases) {
    const auto outcome = run(item.arguments);
    ASSERT_TRUE(outcome) << ::testing::PrintToString(item.arguments) << " serves";
    EXPECT_EQ(outcome->exitCode, item.exitCode) << ::testing::PrintToString(item.arguments);
    EXPECT_EQ(outcome->output, item.output) << ::testing::PrintToString(item.arguments);
    EXPECT_EQ(outcome->errors, item.errors) << ::testing::PrintToString(item.arguments);
    EXPECT_FALSE(std::filesystem::exists(socket)) << ::testing::PrintToString(item.arguments);
  }
}

TEST(HelperProbe, PrintsThreeLinesAndExitsWithoutListening) {
  testing::TempDir dir;
  auto probe = ChildProcess::exec(
      {(testing::binDir() / "QuelvarisHelper").string(), "--probe"},
      {.environment = {"QUELVARIS_HELPER_SOCKET=" + (dir / "unused.sock").string()}, .captureOutput = true});
  const std::string output = probe.output();
  EXPECT_EQ(exitCode(probe.wait()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "unused.sock"));
  EXPECT_TRUE(
      output.starts_with("QuelvarisHelper --probe (running as uid " + std::to_string(::getuid()) + ")\nsampled "))
      << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 3) << output;
  const std::string last = output.substr(output.rfind('\n', output.size() - 2) + 1);
  if (::getuid() == 0) {
    EXPECT_EQ(last, "⚠️ dasd not in sample (may not be running), but root processes ARE readable\n");
  } else {
    EXPECT_EQ(last, "❌ not running as root — re-run with: sudo '" +
                        std::filesystem::canonical(testing::binDir() / "QuelvarisHelper").string() + "' --probe\n");
  }
}

}  // namespace
}  // namespace quelvaris
