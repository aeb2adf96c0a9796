#include "Foundation/Calendar.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>
#include <vector>

namespace quelvaris {
namespace {

// 2024-03-10 12:00:00 UTC, a Sunday, the day New York moves its clocks forward.
const Date kSpringForward = Date::fromUnixSeconds(1710072000);

TEST(CalendarTest, UtcAndFixedOffsets) {
  const auto utc = Calendar::utc();
  EXPECT_EQ(utc.components(kSpringForward), (DateComponents{2024, 3, 10, 12, 0, 0, 1}));
  EXPECT_EQ(utc.startOfDay(kSpringForward), Date::fromUnixSeconds(1710028800));
  EXPECT_EQ(utc.startOfDay(kSpringForward, 1), Date::fromUnixSeconds(1710115200));
  EXPECT_EQ(utc.dayString(kSpringForward), "2024-03-10");

  const auto tokyo = Calendar::fixedOffset(9 * 3600);
  EXPECT_EQ(tokyo.hour(kSpringForward), 21);
  const auto late = kSpringForward.addingSeconds(4 * 3600);  // 01:00 on the 11th in UTC+9
  EXPECT_EQ(tokyo.dayString(late), "2024-03-11");
  EXPECT_EQ(tokyo.weekday(late), 2);
  EXPECT_EQ(tokyo.startOfDay(late), Date::fromUnixSeconds(1710082800));
}

TEST(CalendarTest, NamedZonesFollowDaylightSaving) {
  const auto newYork = Calendar::named("America/New_York");
  ASSERT_TRUE(newYork);
  const Date start = newYork->startOfDay(kSpringForward);
  EXPECT_EQ(start, Date::fromUnixSeconds(1710046800));  // 00:00 EST
  // The day is 23 hours long.
  EXPECT_EQ(newYork->startOfDay(kSpringForward, 1).timeIntervalSince(start), 23 * 3600);
  EXPECT_EQ(newYork->secondsFromUTC(start), -5 * 3600);
  EXPECT_EQ(newYork->secondsFromUTC(kSpringForward), -4 * 3600);
  EXPECT_FALSE(Calendar::named("Not/AZone"));
  EXPECT_FALSE(Calendar::named("../../etc/passwd"));
}

TEST(CalendarTest, CurrentHonoursTZAndNamedZonesDoNotDisturbIt) {
  const char* saved = std::getenv("TZ");
  ::setenv("TZ", "Asia/Kolkata", 1);
  const auto local = Calendar::current();
  EXPECT_EQ(local.secondsFromUTC(kSpringForward), 19800);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      const auto berlin = *Calendar::named("Europe/Berlin");
      for (int k = 0; k < 200; ++k) {
        EXPECT_EQ(berlin.hour(kSpringForward), 13);
        EXPECT_EQ(local.hour(kSpringForward), 17);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_STREQ(std::getenv("TZ"), "Asia/Kolkata");
  if (saved) {
    ::setenv("TZ", saved, 1);
  } else {
    ::unsetenv("TZ");
  }
}

}  // namespace
}  // namespace quelvaris
