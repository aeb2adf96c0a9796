/*
 * Drives each shared intent against an IntentEnvironment whose container, key file and
 * notification folder lie in a temp folder and whose clock is fixed at kNow. Queueing intents
 * write WidgetCommands into the container's queue, which the tests read back and empty with drain.
 * Show-status and the entity queries read the SensorStatus file instead. Cases cover the commands
 * and answers, signing once a key exists, a missing container, the monitoring default, and queue
 * or defaults files that are FIFOs and so cannot be kept aside.
 */
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "Detection/SensorStatus.h"
#include "Detection/SharedSecret.h"
#include "Detection/WidgetCommand.h"
#include "SharedIntents/AcknowledgeAnomalyIntent.h"
#include "SharedIntents/AnomalyEventQuery.h"
#include "SharedIntents/DiagnosisQuery.h"
#include "SharedIntents/IntentPlumbing.h"
#include "SharedIntents/RunScanIntent.h"
#include "SharedIntents/SharedDefaults.h"
#include "SharedIntents/ShowStatusIntent.h"
#include "SharedIntents/SnoozeAlertsIntent.h"
#include "SharedIntents/SnoozeAnomalyIntent.h"
#include "SharedIntents/ToggleMonitoringIntent.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

// A fixed time with a fractional part, and every queued command is expected to carry exactly this
// timestamp.
constexpr double kNow = 800000000.25;

class IntentsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so temp_ and clock_ exist before the body points
  // environment_ at them. environment_ then holds the address of clock_, which lives as long as
  // the fixture.
  IntentsTest() : clock_(Date{kNow}) {
    environment_.container = temp_ / "container";
    environment_.keyFile = temp_ / "config" / "key";
    environment_.notificationFolder = temp_ / "notify";
    environment_.clock = &clock_;
    // UTC keeps the rest-of-day snooze length independent of the machine's time zone.
    environment_.calendar = Calendar::utc();
  }

  void writeStatus(const SensorStatus& status) { status.write(SensorStatus::fileURL(*environment_.container)); }

  // Reads the queue as of kNow and empties it, so each case starts from an empty queue.
  std::vector<WidgetCommand> drain() {
    return WidgetCommand::drain(WidgetCommand::fileURL(*environment_.container), Date{kNow});
  }

  // The card's condition key k|cpu|x is the id the entity queries look for.
  static SensorStatus statusWithCard(std::int64_t activeCount) {
    SensorStatus status;
    status.activeCount = activeCount;
    status.watchedProcessCount = 412;
    status.topCard = SensorStatus::TopCard{"kernel_task", "High CPU", "kernel_task is working hard", 2, "k|cpu|x",
                                           false};
    return status;
  }

  testing::TempDir temp_;
  ManualClock clock_;
  IntentEnvironment environment_;
};

TEST_F(IntentsTest, CommandsAndAnswersOfEveryQueueingIntent) {
  const AnomalyEventEntity target{"proc|cpu|total", "dasd", "High CPU", "busy", 2, Date{kNow}};
  struct Case {
    const char* name;
    std::function<IntentResult()> run;
    WidgetCommand expected;
    std::optional<std::string> dialog;
  };
  // Expected commands carry kNow, an empty nonce and no mac, the form of an unsigned command,
  // since no key file exists in these cases.
  auto command = [](WidgetCommand::Action action, std::optional<std::string> key, std::optional<double> snooze,
                    std::optional<bool> monitoring) {
    return WidgetCommand{action, key, snooze, monitoring, Date{kNow}, "", std::nullopt};
  };
  // Seconds from kNow to the next UTC midnight: 800000000.25 lies 22400.25 s past midnight of its
  // day, so this is 86400 − 22400.25 = 63999.75.
  const double restOfDay = Calendar::utc().startOfDay(Date{kNow}).addingSeconds(86400).timeIntervalSince(Date{kNow});
  const Case cases[] = {
      {"run scan", [&] { return RunScanIntent{}.perform(environment_); },
       command(WidgetCommand::Action::runScan, {}, {}, {}), "Scan requested."},
      {"snooze alerts by default", [&] { return SnoozeAlertsIntent{}.perform(environment_); },
       command(WidgetCommand::Action::snoozeAll, {}, 3600.0, {}), "Alerts snoozed for an hour. Detection keeps running."},
      {"snooze alerts for the day", [&] { return SnoozeAlertsIntent{SnoozeDuration::restOfDay}.perform(environment_); },
       command(WidgetCommand::Action::snoozeAll, {}, restOfDay, {}),
       "Alerts snoozed for the rest of today. Detection keeps running."},
      {"acknowledge", [&] { return AcknowledgeAnomalyIntent(target).perform(environment_); },
       command(WidgetCommand::Action::acknowledge, "proc|cpu|total", {}, {}),
       "Marked normal for you. It never mutes \u2014 you'll hear about it again only if it gets worse."},
      {"snooze anomaly", [&] { return SnoozeAnomalyIntent(target).perform(environment_); },
       command(WidgetCommand::Action::snoozeCondition, "proc|cpu|total", 3600.0, {}), "Snoozed."},
      {"acknowledge an empty id", [&] { return AcknowledgeAnomalyIntent("", "x", Date{kNow}).perform(environment_); },
       command(WidgetCommand::Action::acknowledge, "", {}, {}),
       "Marked normal for you. It never mutes \u2014 you'll hear about it again only if it gets worse."},
      {"monitoring off", [&] { return ToggleMonitoringIntent{false}.perform(environment_); },
       command(WidgetCommand::Action::setMonitoring, {}, {}, false), std::nullopt},
  };
  // Each case must queue exactly one command and answer only with a dialog. Monitoring off answers
  // with no dialog at all.
  for (const Case& item : cases) {
    const IntentResult result = item.run();
    EXPECT_EQ(result.dialog, item.dialog) << item.name;
    EXPECT_EQ(result.value, std::nullopt) << item.name;
    EXPECT_EQ(drain(), std::vector<WidgetCommand>{item.expected}) << item.name;
  }
}

// Without a key file a command goes unsigned. Once SharedSecret::key has produced the key there,
// the next command carries a 36-character nonce and a 44-character mac that verify against that
// key.
TEST_F(IntentsTest, CommandsAreSignedOnlyWhenTheKeyExists) {
  RunScanIntent{}.perform(environment_);
  std::vector<WidgetCommand> unsignedCommands = drain();
  ASSERT_EQ(unsignedCommands.size(), 1u);
  EXPECT_EQ(unsignedCommands[0].nonce, "");
  EXPECT_EQ(unsignedCommands[0].mac, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(*environment_.keyFile)) << "the widget never creates the key";

  const std::string key = *SharedSecret::key(true, *environment_.keyFile);
  SnoozeAnomalyIntent("a/b", "dasd", SnoozeDuration::oneHour, Date{kNow}).perform(environment_);
  std::vector<WidgetCommand> signedCommands = drain();
  ASSERT_EQ(signedCommands.size(), 1u);
  EXPECT_EQ(signedCommands[0].nonce.size(), 36u);
  ASSERT_TRUE(signedCommands[0].mac);
  EXPECT_EQ(signedCommands[0].mac->size(), 44u);
  EXPECT_TRUE(signedCommands[0].isAuthentic(key));
}

// With no container an intent still answers but neither queues nor creates the folder. The
// monitoring switch answers nothing, and show-status falls back to the nominal line with 0
// processes.
TEST_F(IntentsTest, NoContainerQueuesNothingButStillAnswers) {
  environment_.container.reset();
  EXPECT_EQ(RunScanIntent{}.perform(environment_).dialog, "Scan requested.");
  EXPECT_EQ(ToggleMonitoringIntent{false}.perform(environment_), IntentResult{});
  EXPECT_FALSE(std::filesystem::exists(temp_ / "container"));
  EXPECT_EQ(ShowStatusIntent{}.perform(environment_).value, "Yes \u2014 all systems nominal. Watching 0 processes.");
}

// The default reads as nullopt until the switch first stores a value.
TEST_F(IntentsTest, ToggleMonitoringStoresTheSharedDefault) {
  EXPECT_EQ(SharedDefaults::monitoringEnabled(environment_.container), std::nullopt);
  ToggleMonitoringIntent{false}.perform(environment_);
  EXPECT_EQ(SharedDefaults::monitoringEnabled(environment_.container), false);
  ToggleMonitoringIntent{true}.perform(environment_);
  EXPECT_EQ(SharedDefaults::monitoringEnabled(environment_.container), true);
}

// A FIFO cannot be read, and no copy of it can be made (as with another user's private file): the switch fails
// rather than replace it, and queues nothing.
TEST_F(IntentsTest, ToggleMonitoringFailsRatherThanReplaceDefaultsItCannotKeep) {
  const auto defaults = SharedDefaults::fileURL(*environment_.container);
  std::filesystem::create_directories(*environment_.container);
  ASSERT_EQ(::mkfifo(defaults.c_str(), 0600), 0);
  EXPECT_THROW(ToggleMonitoringIntent{false}.perform(environment_), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_fifo(defaults));
  EXPECT_TRUE(drain().empty());
}

// A FIFO cannot be read, and no copy of it can be made (as with another user's private file), so no command can be
// queued there. The widget's buttons and controls never hear of it; a caller that says the command must be queued
// does, and the queue stays as it was.
TEST_F(IntentsTest, ACommandThatIsNotQueuedFailsOnlyWhenItMustBeQueued) {
  const auto queue = WidgetCommand::fileURL(*environment_.container);
  std::filesystem::create_directories(*environment_.container);
  ASSERT_EQ(::mkfifo(queue.c_str(), 0600), 0);
  const AnomalyEventEntity target{"proc|cpu|total", "dasd", "High CPU", "busy", 2, Date{kNow}};
  const std::pair<const char*, std::function<IntentResult()>> intents[] = {
      {"run scan", [&] { return RunScanIntent{}.perform(environment_); }},
      {"snooze alerts", [&] { return SnoozeAlertsIntent{}.perform(environment_); }},
      {"acknowledge", [&] { return AcknowledgeAnomalyIntent(target).perform(environment_); }},
      {"snooze anomaly", [&] { return SnoozeAnomalyIntent(target).perform(environment_); }},
      {"monitoring off", [&] { return ToggleMonitoringIntent{false}.perform(environment_); }},
  };
  // Each intent is tried twice on the same FIFO queue: it is tolerated when commandMustBeQueued is
  // false and raises a runtime_error naming the queue path when it is true. The flag is set before
  // each call, so the previous intent's true does not carry into the next intent's first try.
  for (const auto& [name, perform] : intents) {
    environment_.commandMustBeQueued = false;
    EXPECT_NO_THROW(perform()) << name;
    environment_.commandMustBeQueued = true;
    try {
      perform();
      ADD_FAILURE() << name << ": no failure";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(queue.string()), std::string::npos) << name << ": " << error.what();
    }
    EXPECT_TRUE(std::filesystem::is_fifo(queue)) << name;
  }
}

// Without a container, commandMustBeQueued turns the silent no-op into a runtime_error, for the
// monitoring switch too, and still no folder is made.
TEST_F(IntentsTest, WithoutAContainerACommandThatMustBeQueuedFails) {
  environment_.container.reset();
  environment_.commandMustBeQueued = true;
  EXPECT_THROW(RunScanIntent{}.perform(environment_), std::runtime_error);
  EXPECT_THROW(ToggleMonitoringIntent{false}.perform(environment_), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(temp_ / "container"));
}

TEST_F(IntentsTest, ShowStatusSpeaksTheSummaryLine) {
  const struct {
    const char* name;
    std::optional<std::string> file;
    std::string line;
  } cases[] = {
      {"no file", std::nullopt, "Yes \u2014 all systems nominal. Watching 0 processes."},
      {"unreadable file", "{\"activeCount\":\"2\"}", "Yes \u2014 all systems nominal. Watching 0 processes."},
      {"two anomalies",
       R"({"activeCount":2,"topCard":{"processName":"dasd","summary":"Memory climbing"}})",
       "2 anomalies need attention. Top: dasd \u2014 Memory climbing"},
      {"paused", R"({"monitoringEnabled":false,"activeCount":5})",
       "Monitoring is paused. Nothing is being watched right now."},
  };
  // The "unreadable file" case gives activeCount as a string and still yields the nominal line,
  // and "paused" wins over an active count of 5. The same line comes back as both value and
  // dialog.
  for (const auto& item : cases) {
    // Clears the previous case's file before the next one is written. filesystem::remove on a
    // missing path returns false rather than throwing.
    std::filesystem::remove(SensorStatus::fileURL(*environment_.container));
    if (item.file) {
      std::filesystem::create_directories(*environment_.container);
      std::ofstream(SensorStatus::fileURL(*environment_.container)) << *item.file;
    }
    const IntentResult result = ShowStatusIntent{}.perform(environment_);
    EXPECT_EQ(result.value, item.line) << item.name;
    EXPECT_EQ(result.dialog, item.line) << item.name;
  }
}

// Without a status file every query is empty, even for a known id.
TEST_F(IntentsTest, AnomalyAndDiagnosisQueries) {
  EXPECT_TRUE(AnomalyEventQuery::suggestedEntities(environment_).empty());
  EXPECT_TRUE(AnomalyEventQuery::entities({"k|cpu|x"}, environment_).empty());
  EXPECT_TRUE(DiagnosisQuery::suggestedEntities(environment_).empty());

  writeStatus(statusWithCard(0));  // the active count is not consulted
  const AnomalyEventEntity expected{"k|cpu|x", "kernel_task", "High CPU", "kernel_task is working hard", 2,
                                    Date{kNow}};
  EXPECT_EQ(AnomalyEventQuery::suggestedEntities(environment_), std::vector{expected});
  // Requested ids with no matching card are dropped, and only the card's own entity is returned.
  EXPECT_EQ(AnomalyEventQuery::entities({"other", "k|cpu|x"}, environment_), std::vector{expected});
  EXPECT_TRUE(AnomalyEventQuery::entities({"other"}, environment_).empty());
  EXPECT_EQ(expected.title(), "kernel_task");
  EXPECT_EQ(expected.subtitle(), "High CPU \u2014 kernel_task is working hard");

  // The diagnosis is built from the card: its condition key, its summary as title, a fixed advice
  // line and the card's number 2.
  const DiagnosisEntity diagnosis{"k|cpu|x", "kernel_task is working hard", "Open Quelvaris for the guided action.", 2};
  EXPECT_EQ(DiagnosisQuery::suggestedEntities(environment_), std::vector{diagnosis});
  EXPECT_EQ(DiagnosisQuery::entities({"k|cpu|x"}, environment_), std::vector{diagnosis});
  EXPECT_EQ(diagnosis.title(), "kernel_task is working hard");
  EXPECT_EQ(diagnosis.subtitle(), "Open Quelvaris for the guided action.");
}

// Targets built from a widget button's fields carry only the id and process name, with empty kind
// and summary and 3 in the field the card set to 2. Acknowledge builds the same target as snooze.
TEST_F(IntentsTest, WidgetButtonTargetsCarryOnlyWhatTheCardKnows) {
  const SnoozeAnomalyIntent snooze("k|cpu|x", "kernel_task", SnoozeDuration::restOfDay, Date{kNow});
  EXPECT_EQ(snooze.target, (AnomalyEventEntity{"k|cpu|x", "kernel_task", "", "", 3, Date{kNow}}));
  EXPECT_EQ(snooze.duration, SnoozeDuration::restOfDay);
  EXPECT_EQ(AcknowledgeAnomalyIntent("k|cpu|x", "kernel_task", Date{kNow}).target, snooze.target);
}

}  // namespace
}  // namespace quelvaris
