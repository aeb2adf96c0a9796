#include "Foundation/Calendar.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "Support/ScopedEnvironment.h"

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
  for (const char* refused : {"Not/AZone", "../../etc/passwd", "Europe/../Europe/Berlin", "/etc/localtime", ""}) {
    EXPECT_FALSE(Calendar::named(refused)) << refused;
  }
}

TEST(CalendarTest, DaysThatStartOutsideMidnight) {
  struct Case {
    const char* zone;
    double noonUnixSeconds;
    double startUnixSeconds;
  };
  const Case cases[] = {
      // Sao Paulo skipped from 00:00 to 01:00 on 2018-11-04: the day starts at 01:00 -02.
      {"America/Sao_Paulo", 1541343600, 1541300400},
      // Havana went back from 01:00 to 00:00 on 2023-11-05: the day starts at the first 00:00, still at -04.
      {"America/Havana", 1699200000, 1699156800},
  };
  for (const auto& c : cases) {
    const auto calendar = Calendar::named(c.zone);
    ASSERT_TRUE(calendar) << c.zone;
    EXPECT_EQ(calendar->startOfDay(Date::fromUnixSeconds(c.noonUnixSeconds)), Date::fromUnixSeconds(c.startUnixSeconds))
        << c.zone;
  }
}

TEST(CalendarTest, DatesFarOutsideTheCivilRangeStayDefined) {
  const auto berlin = *Calendar::named("Europe/Berlin");
  for (double unix : {1e300, -1e300, std::numeric_limits<double>::infinity(), std::nan("")}) {
    const auto parts = berlin.components(Date::fromUnixSeconds(unix));
    EXPECT_GE(parts.month, 1) << unix;
    EXPECT_LE(parts.month, 12) << unix;
    EXPECT_TRUE(std::isfinite(berlin.startOfDay(Date::fromUnixSeconds(unix)).unixSeconds())) << unix;
  }
  EXPECT_EQ(Calendar::utc().dayString(Date::fromUnixSeconds(1e300)), "21933-11-27");
  EXPECT_EQ(Calendar::utc().dayString(Date::fromUnixSeconds(-1e300)), "-17994-02-04");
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

TEST(CalendarTest, CurrentReadsTZAsTheCLibraryDoes) {
  struct Case {
    const char* tz;
    int winterOffset;  // on 2024-01-15
    int summerOffset;  // on 2024-07-01
  };
  const Case cases[] = {
      {"Asia/Kolkata", 19800, 19800},
      {":Asia/Tokyo", 32400, 32400},
      {"/usr/share/zoneinfo/Europe/Berlin", 3600, 7200},
      {"EST5EDT", -18000, -14400},
      {"", 0, 0},
      {"not a zone!", 0, 0},
  };
  const Date january = Date::fromUnixSeconds(1705320000);
  const Date july = Date::fromUnixSeconds(1719835200);
  testing::ScopedEnvironment environment;
  for (const auto& c : cases) {
    environment.set("TZ", c.tz);
    const auto local = Calendar::current();
    EXPECT_EQ(local.secondsFromUTC(january), c.winterOffset) << c.tz;
    EXPECT_EQ(local.secondsFromUTC(july), c.summerOffset) << c.tz;
  }
}

}  // namespace
}  // namespace quelvaris
