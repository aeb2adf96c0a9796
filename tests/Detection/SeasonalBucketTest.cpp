#include "Detection/SeasonalBucket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Support/ScopedEnvironment.h"

namespace quelvaris {
namespace {

// Unix seconds of a few instants in December 2026 (UTC).
constexpr double kSaturday1430 = 1797690600;  // 2026-12-19 14:30
constexpr double kMonday0359 = 1797825599;    // 2026-12-21 03:59:59
constexpr double kMonday0400 = 1797825600;    // 2026-12-21 04:00
constexpr double kFriday2300 = 1797634800;    // 2026-12-18 23:00
constexpr double kFriday2000 = 1797624000;    // 2026-12-18 20:00
constexpr double kSunday0000 = 1797724800;    // 2026-12-20 00:00

TEST(SeasonalBucketKey, NamesWeekdayOrWeekendAndTheFourHourBlock) {
  struct Case {
    double unixSeconds;
    int secondsEastOfUTC;
    const char* expected;
  };
  const Case cases[] = {
      {kSaturday1430, 0, "we-3"},
      {kMonday0359, 0, "wd-0"},
      {kMonday0400, 0, "wd-1"},
      {kFriday2300, 0, "wd-5"},
      {kFriday2000, 0, "wd-5"},
      {kSunday0000, 0, "we-0"},
      // The calendar's own zone decides the hour and the day.
      {kSaturday1430, 9 * 3600, "we-5"},    // Saturday 23:30
      {kFriday2300, 2 * 3600, "we-0"},      // Saturday 01:00
      {kSunday0000, -1 * 3600, "we-5"},     // Saturday 23:00
      {kMonday0400, -5 * 3600, "we-5"},     // Sunday 23:00
      {kMonday0359, 3600, "wd-1"},          // Monday 04:59:59
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.unixSeconds << " at offset " << c.secondsEastOfUTC);
    EXPECT_EQ(SeasonalBucket::key(Date::fromUnixSeconds(c.unixSeconds), Calendar::fixedOffset(c.secondsEastOfUTC)),
              c.expected);
  }
}

// Keys in a named zone leave the process environment alone, so threads that read it meanwhile (user folders,
// the transport's proxy settings, peer admission) are undisturbed.
TEST(SeasonalBucketKey, NamedZonesAreSafeBesideThreadsReadingTheEnvironment) {
  testing::ScopedEnvironment environment;
  environment.set("TZ", nullptr);
  const auto berlin = Calendar::named("Europe/Berlin");
  ASSERT_TRUE(berlin);
  std::atomic<int> keyThreadsRunning{4};
  std::atomic<int> timesTZWasSet{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 2000; ++k) {
        EXPECT_EQ(SeasonalBucket::key(Date::fromUnixSeconds(kSaturday1430), *berlin), "we-3");  // 15:30 CET
        EXPECT_EQ(SeasonalBucket::key(Date::fromUnixSeconds(kFriday2300), *berlin), "we-0");    // Saturday 00:00
      }
      --keyThreadsRunning;
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      while (keyThreadsRunning > 0) {
        if (std::getenv("TZ") != nullptr) ++timesTZWasSet;
        std::getenv("HOME");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(timesTZWasSet, 0);
}

}  // namespace
}  // namespace quelvaris
