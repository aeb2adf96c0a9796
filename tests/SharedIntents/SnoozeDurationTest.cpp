#include "SharedIntents/SnoozeDuration.h"

#include <gtest/gtest.h>

namespace quelvaris {
namespace {

// Seconds since 2001 of a civil time in a zone, found by stepping from the day's start.
Date at(const Calendar& calendar, Date dayNoonUTC, int hour, int minute, int second) {
  return calendar.startOfDay(dayNoonUTC).addingSeconds(hour * 3600 + minute * 60 + second);
}

TEST(SnoozeDurationTest, NamesAndRawValues) {
  EXPECT_EQ(snooze_duration::rawValue(SnoozeDuration::oneHour), "oneHour");
  EXPECT_EQ(snooze_duration::rawValue(SnoozeDuration::restOfDay), "restOfDay");
  EXPECT_EQ(snooze_duration::displayName(SnoozeDuration::oneHour), "1 hour");
  EXPECT_EQ(snooze_duration::displayName(SnoozeDuration::restOfDay), "Rest of today");
  EXPECT_EQ(snooze_duration::typeDisplayName, "Duration");
  EXPECT_EQ(snooze_duration::fromRawValue("restOfDay"), SnoozeDuration::restOfDay);
  EXPECT_EQ(snooze_duration::fromRawValue("RestOfDay"), std::nullopt);
}

TEST(SnoozeDurationTest, RestOfDayInANamedZone) {
  const Calendar berlin = *Calendar::named("Europe/Berlin");
  // Noon UTC on 2026-06-10, 2026-03-29 (clocks forward) and 2026-10-25 (clocks back).
  const Date june = Date::fromUnixSeconds(1781092800);
  const Date spring = Date::fromUnixSeconds(1774785600);
  const Date autumn = Date::fromUnixSeconds(1792929600);
  struct Case {
    const char* name;
    Date now;
    double expected;
  };
  const Case cases[] = {
      {"noon on a 24-hour day", at(berlin, june, 12, 0, 0), 43200},
      {"half a minute before midnight gives the floor", at(berlin, june, 23, 59, 30), 60},
      {"just after midnight", at(berlin, june, 0, 0, 1), 86399},
      // Twelve hours after the day's start, whatever the wall clock says.
      {"clocks put forward", berlin.startOfDay(spring).addingSeconds(43200), 43200},
      {"clocks put back", berlin.startOfDay(autumn).addingSeconds(43200), 43200},
  };
  for (const Case& item : cases) {
    EXPECT_DOUBLE_EQ(snooze_duration::seconds(SnoozeDuration::restOfDay, item.now, berlin), item.expected)
        << item.name;
    EXPECT_EQ(snooze_duration::seconds(SnoozeDuration::oneHour, item.now, berlin), 3600) << item.name;
  }
  // Where the snooze ends relative to the next civil midnight: an hour after it on the short day, an hour before it
  // on the long day, exactly at it on a normal day.
  for (auto [day, offset] : {std::pair{june, 0.0}, std::pair{spring, 3600.0}, std::pair{autumn, -3600.0}}) {
    const Date now = berlin.startOfDay(day).addingSeconds(7200);
    const Date end = now.addingSeconds(snooze_duration::seconds(SnoozeDuration::restOfDay, now, berlin));
    EXPECT_DOUBLE_EQ(end.timeIntervalSince(berlin.startOfDay(day, 1)), offset);
  }
}

}  // namespace
}  // namespace quelvaris
