#include "Widget/StatusWidgetView.h"

#include <gtest/gtest.h>

#include "Widget/MonitoringControl.h"
#include "Widget/StatusProvider.h"
#include "Widget/WidgetBundle.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

constexpr Date kNow{800000000.25};

SensorStatus status(bool monitoring, std::int64_t active, bool card, std::int64_t tier = 2, bool worse = false) {
  SensorStatus result;
  result.monitoringEnabled = monitoring;
  result.activeCount = active;
  if (card) result.topCard = SensorStatus::TopCard{"dasd", "Memory", "Memory climbing", tier, "dasd|leak|x", worse};
  return result;
}

TEST(StatusWidgetViewTest, NominalViews) {
  const struct {
    const char* name;
    SensorStatus status;
    const char* text;
    const char* label;
  } cases[] = {
      {"nothing", status(true, 0, false), "All systems nominal.", "Quelvaris: nothing is wrong"},
      {"card but no active count", status(true, 0, true), "All systems nominal.", "Quelvaris: nothing is wrong"},
      {"active count but no card", status(true, 1, false), "All systems nominal.", "Quelvaris: nothing is wrong"},
      {"paused", status(false, 0, false), "Monitoring paused", "Quelvaris: monitoring is paused"},
  };
  for (const auto& item : cases) {
    for (WidgetFamily family : {WidgetFamily::small, WidgetFamily::medium}) {
      const StatusWidgetView view = StatusWidgetView::make(item.status, family, kNow);
      const auto* nominal = std::get_if<NominalView>(&view.content);
      ASSERT_NE(nominal, nullptr) << item.name;
      EXPECT_EQ(nominal->message, (TextElement{item.text, "body", "", "secondary", "", "", 0})) << item.name;
      EXPECT_EQ(nominal->accessibilityLabel, item.label) << item.name;
    }
  }
  EXPECT_EQ(NominalView::image, "StatusMark");
  EXPECT_EQ(NominalView::imageSize, 34);
}

TEST(StatusWidgetViewTest, CardViewsInBothFamilies) {
  const struct {
    const char* name;
    SensorStatus status;
    WidgetFamily family;
    int summaryLines;
    std::optional<std::string> more;
    bool worse;
  } cases[] = {
      {"small, one active", status(true, 1, true), WidgetFamily::small, 3, std::nullopt, false},
      {"medium, three active", status(true, 3, true), WidgetFamily::medium, 2, "+ 2 more in the menu bar", false},
      {"paused still shows the card", status(false, 2, true, 2, true), WidgetFamily::medium, 2,
       "+ 1 more in the menu bar", true},
  };
  for (const auto& item : cases) {
    const StatusWidgetView view = StatusWidgetView::make(item.status, item.family, kNow);
    const AnomalyCardView* card = view.card();
    ASSERT_NE(card, nullptr) << item.name;
    EXPECT_EQ(card->processName, (TextElement{"dasd", "headline", "", "", "", "", 1})) << item.name;
    EXPECT_EQ(card->summary, (TextElement{"Memory climbing", "body", "", "secondary", "", "", item.summaryLines}))
        << item.name;
    EXPECT_EQ(card->moreInMenuBar.has_value(), item.more.has_value()) << item.name;
    if (item.more) {
      EXPECT_EQ(*card->moreInMenuBar, (TextElement{*item.more, "caption", "", "tertiary", "", "", 0})) << item.name;
    }
    if (item.worse) {
      EXPECT_EQ(card->returnedWorse,
                (TextElement{"Returned, worse", "body", "semibold", "", "orange", "arrow.uturn.up.circle.fill", 0}));
    } else {
      EXPECT_EQ(card->returnedWorse, std::nullopt) << item.name;
    }
    if (item.family == WidgetFamily::small) {
      EXPECT_TRUE(card->buttons.empty()) << item.name;
      continue;
    }
    ASSERT_EQ(card->buttons.size(), 2u) << item.name;
    EXPECT_EQ(card->buttons[0].label, (TextElement{"Snooze 1h", "body", "", "", "", "moon.zzz", 0}));
    const auto& snooze = std::get<SnoozeAnomalyIntent>(card->buttons[0].intent);
    EXPECT_EQ(snooze.target, (AnomalyEventEntity{"dasd|leak|x", "dasd", "", "", 3, kNow}));
    EXPECT_EQ(snooze.duration, SnoozeDuration::oneHour);
    EXPECT_EQ(card->buttons[1].label, (TextElement{"Normal for me", "body", "", "", "", "checkmark.seal", 0}));
    EXPECT_EQ(std::get<AcknowledgeAnomalyIntent>(card->buttons[1].intent).target, snooze.target);
  }
}

TEST(StatusWidgetViewTest, BadgeTable) {
  const struct {
    std::int64_t tier;
    SafetyBadge badge;
    const char* label;
  } cases[] = {
      {2, {"orange", "Caution", "exclamationmark.triangle.fill"}, "Status: Caution"},
      {1, {"green", "Safe", "checkmark.circle.fill"}, "Status: Safe"},
      {3, {"secondary", "Info", "info.circle.fill"}, "Status: Info"},
      {0, {"secondary", "Info", "info.circle.fill"}, "Status: Info"},
      {-1, {"secondary", "Info", "info.circle.fill"}, "Status: Info"},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(SafetyBadge::forTier(item.tier), item.badge) << item.tier;
    EXPECT_EQ(SafetyBadge::forTier(item.tier).accessibilityLabel(), item.label) << item.tier;
    const StatusWidgetView view = StatusWidgetView::make(status(true, 1, true, item.tier), WidgetFamily::small, kNow);
    EXPECT_EQ(view.card()->badge, item.badge) << item.tier;
  }
}

TEST(StatusWidgetViewTest, ProviderEntriesAndControls) {
  testing::TempDir temp;
  ManualClock clock(kNow);
  IntentEnvironment environment;
  environment.container = temp / "container";
  environment.clock = &clock;

  SensorStatus loading;
  loading.updatedAt = kNow;
  loading.watchedProcessCount = 500;
  EXPECT_EQ(StatusProvider::placeholder(kNow), (StatusEntry{kNow, loading}));

  SensorStatus fallback;
  fallback.updatedAt = kNow;
  EXPECT_EQ(StatusProvider::snapshot(environment), (StatusEntry{kNow, fallback}));
  const SensorStatus written = status(true, 3, true);
  written.write(SensorStatus::fileURL(*environment.container));
  EXPECT_EQ(StatusProvider::timeline(environment), std::vector{(StatusEntry{kNow, written})});
  EXPECT_EQ(StatusProvider::reloadPolicy, "never");

  EXPECT_TRUE(MonitoringValueProvider::currentValue(environment));
  EXPECT_EQ(MonitoringControl::valueLabel(true).text, "On");
  EXPECT_EQ(MonitoringControl::valueLabel(true).symbol, "waveform");
  EXPECT_EQ(MonitoringControl::valueLabel(false).text, "Off");
  EXPECT_EQ(MonitoringControl::valueLabel(false).symbol, "waveform.slash");
  MonitoringControl::setValue(false, environment);
  EXPECT_FALSE(MonitoringValueProvider::currentValue(environment));
  EXPECT_EQ(RunScanControl::press(environment).dialog, "Scan requested.");

  EXPECT_EQ(widgetBundleMembers[0].kind, "app.quelvaris.sensor.widget.status");
  EXPECT_EQ(widgetBundleMembers[1].displayName, "Quelvaris Monitoring");
  EXPECT_EQ(widgetBundleMembers[2].description, "Run an immediate scan of all processes.");
}

}  // namespace
}  // namespace quelvaris
