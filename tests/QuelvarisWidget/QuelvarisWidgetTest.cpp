#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "Detection/SensorStatus.h"
#include "Detection/SharedSecret.h"
#include "Detection/WidgetCommand.h"
#include "Foundation/FileIO.h"
#include "Foundation/Json.h"
#include "QuelvarisWidget/WidgetFrontEnd.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

// Runs the built front end as a user would, with its container, configuration and runtime folders in a temp folder.
class QuelvarisWidgetTest : public ::testing::Test {
 protected:
  struct Outcome {
    int exitCode;
    std::string output;
    std::string errors;
  };

  // Runs as the test's own user unless `user` is given (the test then runs as root). Another user runs a copy in
  // the test's folder, which that test opens to it: the build folder may lie where the user cannot reach (/root).
  Outcome run(std::vector<std::string> arguments, std::optional<testing::ChildCredentials> user = std::nullopt) {
    std::filesystem::path program = testing::binDir() / "QuelvarisWidget";
    if (user) {
      const auto copy = temp_ / program.filename();
      std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
      program = copy;
    }
    arguments.insert(arguments.begin(), program.string());
    testing::ChildProcess::ExecOptions options;
    options.environment = {"QUELVARIS_APP_GROUP_DIR=" + container().string(),
                           "XDG_CONFIG_HOME=" + (temp_ / "config").string(),
                           "XDG_RUNTIME_DIR=" + (temp_ / "runtime").string(), "TZ=UTC"};
    options.captureOutput = true;
    options.captureErrors = true;
    options.credentials = user;
    auto child = testing::ChildProcess::exec(arguments, options);
    std::string output = child.output();
    std::string errors = child.errors();
    const int status = child.wait();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output, errors};
  }

  std::filesystem::path container() const { return container_; }

  void writeStatus(std::int64_t activeCount, std::string processName, std::string summary) {
    SensorStatus status;
    status.activeCount = activeCount;
    status.watchedProcessCount = 412;
    status.topCard = SensorStatus::TopCard{std::move(processName), "High CPU", std::move(summary), 2, "dasd|cpu|x",
                                           false};
    status.write(SensorStatus::fileURL(container()));
  }

  std::vector<WidgetCommand> drain() {
    return WidgetCommand::drain(WidgetCommand::fileURL(container()), Date::fromUnixSeconds(::time(nullptr)));
  }

  std::string makeKey() {
    return *SharedSecret::key(true, temp_ / "config" / std::string(SharedSecret::accessGroup) /
                                        std::string(SharedSecret::account));
  }

  // Switches monitoring off with a shared defaults file in place that cannot be read and that no copy can be made
  // of: the switch must fail, naming the file, and leave it as `unchanged` says it was, with nothing queued.
  void expectTheSwitchToLeaveTheDefaults(const std::function<bool()>& unchanged,
                                         std::optional<testing::ChildCredentials> user = std::nullopt) {
    const Outcome outcome = run({"monitoring", "off"}, user);
    EXPECT_EQ(outcome.exitCode, WidgetFrontEnd::kNotFound);
    EXPECT_EQ(outcome.output, "");
    EXPECT_NE(outcome.errors.find(defaults().string()), std::string::npos) << outcome.errors;
    EXPECT_TRUE(unchanged());
    EXPECT_TRUE(testing::unreadableCopies(container()).empty());
    EXPECT_FALSE(std::filesystem::exists(WidgetCommand::fileURL(container())));
  }

  // Why the container cannot be given to another user who may neither read root's private files nor keep a hard
  // link to them; nullopt when it can.
  static std::optional<std::string> whyNoOtherUser() {
    if (::geteuid() != 0) return "needs root to give the container to another user";
    if (readFile("/proc/sys/fs/protected_hardlinks", 16) != "1\n") {
      return "fs.protected_hardlinks is off, so the user may keep a hard link to root's file";
    }
    return std::nullopt;
  }

  // Gives the container (private, 0700) to nobody and opens the test's folder to it; returns nobody's ids.
  testing::ChildCredentials giveTheContainerToNobody() {
    constexpr uid_t kNobody = 65534;
    EXPECT_EQ(::chown(container().c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(::chmod(container().c_str(), 0700), 0);
    EXPECT_EQ(::chmod(temp_.path().c_str(), 0711), 0);
    return {kNobody, kNobody, kNobody};
  }

  // True while `path` is root's private file holding `text`.
  static bool isRootsPrivateFile(const std::filesystem::path& path, const std::string& text) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && info.st_uid == 0 && (info.st_mode & 07777) == 0600 &&
           readFile(path, 1024) == text;
  }

  std::filesystem::path defaults() const { return container() / "defaults.json"; }
  std::filesystem::path queue() const { return WidgetCommand::fileURL(container()); }

  // Runs every command line that queues a command, with a card on show and a queue in place that cannot be read
  // and that no copy can be made of: each must fail, naming the queue, claim nothing and leave the queue as
  // `unchanged` says it was.
  void expectEveryQueueingCommandToFail(const std::function<bool()>& unchanged,
                                        std::optional<testing::ChildCredentials> user = std::nullopt) {
    const std::vector<std::string> commandLines[] = {
        {"scan"},
        {"intent", "run-scan"},
        {"intent", "snooze-alerts"},
        {"intent", "snooze-alerts", "--duration", "restOfDay", "--json"},
        {"intent", "acknowledge", "--anomaly", "dasd|cpu|x"},
        {"intent", "snooze-anomaly", "--anomaly", "dasd|cpu|x"},
        {"press", "snooze"},
        {"press", "normal"},
        {"intent", "set-monitoring", "--value", "false"},
        {"monitoring", "off"},
    };
    for (const auto& arguments : commandLines) {
      const std::string name = ::testing::PrintToString(arguments);
      const Outcome outcome = run(arguments, user);
      EXPECT_EQ(outcome.exitCode, WidgetFrontEnd::kNotFound) << name;
      EXPECT_EQ(outcome.output, "") << name;
      EXPECT_EQ(outcome.errors, "QuelvarisWidget: " + queue().string() +
                                    " cannot be read and no copy of it can be kept, so it is left as it is\n")
          << name;
      EXPECT_TRUE(unchanged()) << name;
    }
    EXPECT_TRUE(testing::unreadableCopies(container()).empty());
  }

  testing::TempDir temp_;
  std::filesystem::path container_ = temp_ / "container";
};

TEST_F(QuelvarisWidgetTest, RendersTheNominalViewWithoutAStatusFile) {
  const Outcome outcome = run({"render", "--family", "small"});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output, "[StatusMark]\nAll systems nominal.\naccessibility: Quelvaris: nothing is wrong\n");
  const Outcome placeholder = run({"render", "--entry", "placeholder", "--json"});
  EXPECT_EQ(json::parse(placeholder.output)["status"]["watchedProcessCount"], 500);
}

TEST_F(QuelvarisWidgetTest, TextNeutralisesControlCharactersAndJsonKeepsThem) {
  writeStatus(3, "evil\x1b[2J", "line\nbreak\xc2\x9b");
  const Outcome text = run({"render"});
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_EQ(text.output,
            "evil\uFFFD[2J  [(exclamationmark.triangle.fill) Caution]\n"
            "line\uFFFDbreak\uFFFD\n"
            "+ 2 more in the menu bar\n"
            "[(moon.zzz) Snooze 1h]  [(checkmark.seal) Normal for me]\n"
            "badge accessibility: Status: Caution\n");
  const Json document = json::parse(run({"render", "--json"}).output);
  EXPECT_EQ(document["content"]["processName"]["text"], "evil\x1b[2J");
  EXPECT_EQ(document["content"]["summary"]["text"], "line\nbreak\xc2\x9b");
  EXPECT_EQ(document["content"]["summary"]["lineLimit"], 2);
  EXPECT_EQ(document["reloadPolicy"], "never");
}

TEST_F(QuelvarisWidgetTest, IntentsQueueAuthenticCommands) {
  const std::string key = makeKey();
  writeStatus(1, "dasd", "Memory climbing");
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
    WidgetCommand::Action action;
    std::optional<std::string> conditionKey;
    std::optional<double> snoozeSeconds;
    std::optional<bool> monitoring;
  };
  const Case cases[] = {
      {{"intent", "run-scan"}, "Scan requested.\n", WidgetCommand::Action::runScan, {}, {}, {}},
      {{"scan"}, "Scan requested.\n", WidgetCommand::Action::runScan, {}, {}, {}},
      {{"intent", "snooze-alerts"}, "Alerts snoozed for an hour. Detection keeps running.\n",
       WidgetCommand::Action::snoozeAll, {}, 3600.0, {}},
      {{"intent", "acknowledge", "--anomaly", "dasd|cpu|x"},
       "Marked normal for you. It never mutes \u2014 you'll hear about it again only if it gets worse.\n",
       WidgetCommand::Action::acknowledge, "dasd|cpu|x", {}, {}},
      {{"intent", "snooze-anomaly", "--anomaly", "dasd|cpu|x"}, "Snoozed.\n", WidgetCommand::Action::snoozeCondition,
       "dasd|cpu|x", 3600.0, {}},
      {{"press", "snooze"}, "Snoozed.\n", WidgetCommand::Action::snoozeCondition, "dasd|cpu|x", 3600.0, {}},
      {{"press", "normal"},
       "Marked normal for you. It never mutes \u2014 you'll hear about it again only if it gets worse.\n",
       WidgetCommand::Action::acknowledge, "dasd|cpu|x", {}, {}},
      {{"intent", "set-monitoring", "--value", "false"}, "", WidgetCommand::Action::setMonitoring, {}, {}, false},
      {{"monitoring", "on"}, "Monitoring: On (waveform)\n", WidgetCommand::Action::setMonitoring, {}, {}, true},
  };
  for (const Case& item : cases) {
    const std::string name = item.arguments[0] + " " + item.arguments.back();
    const Outcome outcome = run(item.arguments);
    EXPECT_EQ(outcome.exitCode, 0) << name;
    EXPECT_EQ(outcome.output, item.output) << name;
    const std::vector<WidgetCommand> commands = drain();
    ASSERT_EQ(commands.size(), 1u) << name;
    EXPECT_TRUE(commands[0].isAuthentic(key)) << name;
    EXPECT_EQ(commands[0].action, item.action) << name;
    EXPECT_EQ(commands[0].conditionKey, item.conditionKey) << name;
    EXPECT_EQ(commands[0].snoozeSeconds, item.snoozeSeconds) << name;
    EXPECT_EQ(commands[0].monitoringEnabled, item.monitoring) << name;
  }
}

TEST_F(QuelvarisWidgetTest, ShowsStatusControlsAndEntities) {
  EXPECT_EQ(run({"monitoring"}).output, "Monitoring: On (waveform)\n");
  EXPECT_EQ(run({"intent", "set-monitoring", "--value", "false"}).exitCode, 0);
  EXPECT_EQ(run({"monitoring"}).output, "Monitoring: Off (waveform.slash)\n");
  EXPECT_TRUE(drain().front().mac == std::nullopt) << "no key: the command is queued unsigned";

  writeStatus(2, "dasd", "Memory climbing");
  EXPECT_EQ(run({"intent", "show-status"}).output,
            "2 anomalies need attention. Top: dasd \u2014 Memory climbing\n");
  EXPECT_EQ(run({"entities", "anomalies"}).output, "dasd|cpu|x\tdasd\tHigh CPU \u2014 Memory climbing\n");
  EXPECT_EQ(run({"entities", "diagnoses", "--id", "dasd|cpu|x"}).output,
            "dasd|cpu|x\tMemory climbing\tOpen Quelvaris for the guided action.\n");
  EXPECT_EQ(run({"entities", "anomalies", "--id", "other"}).output, "");
}

// A FIFO cannot be read, and no copy of it can be made.
TEST_F(QuelvarisWidgetTest, TheSwitchLeavesDefaultsItCannotKeepAsideAndSaysSo) {
  std::filesystem::create_directories(container());
  ASSERT_EQ(::mkfifo(defaults().c_str(), 0600), 0);
  expectTheSwitchToLeaveTheDefaults([&] { return std::filesystem::is_fifo(defaults()); });
}

// As reported: root's private defaults file in the user's own private container. The kernel refuses the user a hard
// link to it (fs.protected_hardlinks) and the read a copy needs, while the folder would let the save replace it.
TEST_F(QuelvarisWidgetTest, TheSwitchLeavesAnotherUsersDefaultsAndSaysSo) {
  if (const auto reason = whyNoOtherUser()) GTEST_SKIP() << *reason;
  const std::string settings = R"({"appAttestKeyID":"key-1","monitoringEnabled":true})";
  std::filesystem::create_directories(container());
  writeFileAtomically(defaults(), settings, 0600);
  const testing::ChildCredentials nobody = giveTheContainerToNobody();
  expectTheSwitchToLeaveTheDefaults([&] { return isRootsPrivateFile(defaults(), settings); }, nobody);
}

// The container is there but no file can be made in it: the message names the file the switch writes.
TEST_F(QuelvarisWidgetTest, TheSwitchNamesTheDefaultsFileWhenTheContainerCannotBeWritten) {
  std::filesystem::create_directories(container());
  // Root writes where it likes; the container's owner may not write in it either, once its mode says so.
  std::optional<testing::ChildCredentials> user;
  if (::geteuid() == 0) user = giveTheContainerToNobody();
  ASSERT_EQ(::chmod(container().c_str(), 0500), 0);
  const Outcome outcome = run({"monitoring", "off"}, user);
  EXPECT_EQ(outcome.exitCode, WidgetFrontEnd::kNotFound);
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(outcome.errors, "QuelvarisWidget: cannot write " + defaults().string() + ": Permission denied\n");
  EXPECT_FALSE(std::filesystem::exists(defaults()));
}

// A FIFO cannot be read, and no copy of it can be made.
TEST_F(QuelvarisWidgetTest, EveryCommandLeavesAQueueItCannotKeepAsideAndSaysSo) {
  writeStatus(1, "dasd", "Memory climbing");
  ASSERT_EQ(::mkfifo(queue().c_str(), 0600), 0);
  expectEveryQueueingCommandToFail([&] { return std::filesystem::is_fifo(queue()); });
}

// As reported: root's private queue in the user's own private container, which the kernel neither lets the user
// read nor keep a hard link to.
TEST_F(QuelvarisWidgetTest, EveryCommandLeavesAnotherUsersQueueAndSaysSo) {
  if (const auto reason = whyNoOtherUser()) GTEST_SKIP() << *reason;
  writeStatus(1, "dasd", "Memory climbing");
  writeFileAtomically(queue(), "[]", 0600);
  const testing::ChildCredentials nobody = giveTheContainerToNobody();
  // The user reads the status, so the card and its buttons are on show.
  ASSERT_EQ(::chown(SensorStatus::fileURL(container()).c_str(), nobody.realUser, nobody.group), 0);
  expectEveryQueueingCommandToFail([&] { return isRootsPrivateFile(queue(), "[]"); }, nobody);
}

// A container that cannot be made is none: nothing is queued, and the command line says so.
TEST_F(QuelvarisWidgetTest, EveryCommandFailsWithoutAContainer) {
  writeFileAtomically(temp_ / "file", "");
  container_ = temp_ / "file" / "container";
  const std::vector<std::string> commandLines[] = {
      {"scan"}, {"intent", "snooze-alerts"}, {"intent", "set-monitoring", "--value", "false"}, {"monitoring", "off"}};
  for (const auto& arguments : commandLines) {
    const std::string name = ::testing::PrintToString(arguments);
    const Outcome outcome = run(arguments);
    EXPECT_EQ(outcome.exitCode, WidgetFrontEnd::kNotFound) << name;
    EXPECT_EQ(outcome.output, "") << name;
    EXPECT_EQ(outcome.errors, "QuelvarisWidget: the command cannot be queued: there is no shared container\n") << name;
  }
}

TEST_F(QuelvarisWidgetTest, UsageErrorsAndMissingTargets) {
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
  } cases[] = {
      {{}, WidgetFrontEnd::kUsageError},
      {{"dance"}, WidgetFrontEnd::kUsageError},
      {{"render", "--family", "large"}, WidgetFrontEnd::kUsageError},
      {{"render", "--entry"}, WidgetFrontEnd::kUsageError},
      {{"render", "--anomaly", "x"}, WidgetFrontEnd::kUsageError},
      {{"intent", "snooze-alerts", "--duration", "forever"}, WidgetFrontEnd::kUsageError},
      {{"intent", "acknowledge"}, WidgetFrontEnd::kUsageError},
      {{"intent", "set-monitoring", "--value", "maybe"}, WidgetFrontEnd::kUsageError},
      {{"press", "eject"}, WidgetFrontEnd::kUsageError},
      {{"intent", "acknowledge", "--anomaly", "nobody"}, WidgetFrontEnd::kNotFound},
      {{"press", "snooze"}, WidgetFrontEnd::kNotFound},
  };
  for (const auto& item : cases) {
    const Outcome outcome = run(item.arguments);
    EXPECT_EQ(outcome.exitCode, item.exitCode) << ::testing::PrintToString(item.arguments);
    EXPECT_EQ(outcome.output, "") << ::testing::PrintToString(item.arguments);
  }
  EXPECT_FALSE(std::filesystem::exists(WidgetCommand::fileURL(container())));
}

TEST_F(QuelvarisWidgetTest, AnswersHelpAndVersionAndNamesWhatItDoesNotKnow) {
  const std::string usage = run({"help"}).output;
  ASSERT_TRUE(usage.starts_with("usage: QuelvarisWidget ")) << usage;
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    std::string output;
    std::string errors;
  } cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"render", "--help"}, 0, usage, ""},
      {{"--version"}, 0, "QuelvarisWidget " QUELVARIS_VERSION "\n", ""},
      {{"--bogus"}, WidgetFrontEnd::kUsageError, "", "QuelvarisWidget: unknown option --bogus\n" + usage},
      {{"-x"}, WidgetFrontEnd::kUsageError, "", "QuelvarisWidget: unknown command -x\n" + usage},
      {{"render", "--frobnicate"}, WidgetFrontEnd::kUsageError, "",
       "QuelvarisWidget: unknown option --frobnicate\n" + usage},
  };
  for (const auto& item : cases) {
    const Outcome outcome = run(item.arguments);
    EXPECT_EQ(outcome.exitCode, item.exitCode) << ::testing::PrintToString(item.arguments);
    EXPECT_EQ(outcome.output, item.output) << ::testing::PrintToString(item.arguments);
    EXPECT_EQ(outcome.errors, item.errors) << ::testing::PrintToString(item.arguments);
  }
}

TEST(PrintableTest, ReplacesControlCharactersOnly) {
  EXPECT_EQ(WidgetFrontEnd::printable("plain \u00e9\u2014text"), "plain \u00e9\u2014text");
  EXPECT_EQ(WidgetFrontEnd::printable(std::string("a\0b\x7f\tc\xc2\x85", 8)), "a\uFFFDb\uFFFD\uFFFDc\uFFFD");
}

}  // namespace
}  // namespace quelvaris
