#include "Foundation/Calendar.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Support/ChildProcess.h"
#include "Support/ScopedEnvironment.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

// 2024-03-10 12:00:00 UTC, a Sunday, the day New York moves its clocks forward.
const Date kSpringForward = Date::fromUnixSeconds(1710072000);

// Started with this variable set to unix seconds separated by spaces, the test program only reports how its local
// calendar and the C library's localtime_r read each instant in the zone of its own TZ, one line per instant:
// "offset year month day hour minute second weekday start nextStart | offset year month day hour minute second
// weekday", then exits. The zone is the child's from its start, as for any program.
constexpr const char* kLocalReportVariable = "QUELVARIS_TEST_LOCAL_CALENDAR";

// The whole numbers in `text`, each followed by one space or by the end; parsing stops at anything else.
std::vector<std::int64_t> numbersIn(std::string_view text) {
  std::vector<std::int64_t> numbers;
  while (!text.empty()) {
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc()) break;
    numbers.push_back(number);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (!text.empty()) text.remove_prefix(1);
  }
  return numbers;
}

std::string fieldsText(long offset, const DateComponents& c) {
  std::string text;
  for (long value : {offset, long{c.year}, long{c.month}, long{c.day}, long{c.hour}, long{c.minute}, long{c.second},
                     long{c.weekday}}) {
    text += std::to_string(value) + " ";
  }
  return text;
}

[[maybe_unused]] const int kLocalReportMode = [] {
  const char* instants = std::getenv(kLocalReportVariable);
  if (instants == nullptr) return 0;
  const auto local = Calendar::current();
  std::string report;
  for (const std::int64_t unix : numbersIn(instants)) {
    const Date date = Date::fromUnixSeconds(static_cast<double>(unix));
    const time_t seconds = static_cast<time_t>(unix);
    tm fields{};
    if (localtime_r(&seconds, &fields) == nullptr) ::_exit(3);
    const DateComponents cLibrary{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                                  fields.tm_min,         fields.tm_sec,     fields.tm_wday + 1};
    report += fieldsText(local.secondsFromUTC(date), local.components(date)) +
              std::to_string(static_cast<std::int64_t>(local.startOfDay(date).unixSeconds())) + " " +
              std::to_string(static_cast<std::int64_t>(local.startOfDay(date, 1).unixSeconds())) + " | " +
              fieldsText(fields.tm_gmtoff, cLibrary) + "\n";
  }
  ::_exit(::write(STDOUT_FILENO, report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 4);
}();

// How a child process started with `tz` in its environment (nullopt: no TZ at all) reads each instant.
struct LocalReading {
  std::vector<std::int64_t> calendarFields;  // the local calendar's offset and civil fields
  std::vector<std::int64_t> cLibraryFields;  // the same from localtime_r
  std::int64_t start = 0;                    // startOfDay
  std::int64_t nextStart = 0;                // startOfDay one day later
};

std::vector<LocalReading> readInChild(const std::optional<std::string>& tz, const std::vector<std::int64_t>& instants) {
  std::string list;
  for (auto instant : instants) list += std::to_string(instant) + " ";
  const std::vector<std::string> environment{std::string(kLocalReportVariable) + "=" + list, tz ? "TZ=" + *tz : "TZ"};
  auto child = testing::ChildProcess::exec({std::filesystem::canonical("/proc/self/exe").string()},
                                           {.environment = environment, .captureOutput = true});
  const std::string output = child.output();
  const int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  std::vector<LocalReading> readings;
  for (std::string_view rest = output; !rest.empty();) {
    const auto lineEnd = rest.find('\n');
    const std::string_view line = rest.substr(0, lineEnd);
    rest.remove_prefix(lineEnd == std::string_view::npos ? rest.size() : lineEnd + 1);
    const auto bar = line.find(" | ");
    if (bar == std::string_view::npos) break;
    const auto calendar = numbersIn(line.substr(0, bar));
    if (calendar.size() != 10) break;
    readings.push_back(LocalReading{{calendar.begin(), calendar.begin() + 8}, numbersIn(line.substr(bar + 3)),
                                    calendar[8], calendar[9]});
  }
  EXPECT_EQ(readings.size(), instants.size()) << output;
  return readings;
}

// Noon UTC on 15 January and 1 July of 2026, 2038 and 2050: winter and summer in either hemisphere, before and
// after the last transition that zone files list (2037), where only their closing rule tells the offset.
const std::vector<std::int64_t> kSeasons = {1768478400, 1782907200, 2147169600, 2161598400, 2525860800, 2540289600};
using SeasonOffsets = std::array<std::int64_t, 6>;
constexpr SeasonOffsets kBerlinOffsets = {3600, 7200, 3600, 7200, 3600, 7200};
constexpr SeasonOffsets kNewYorkOffsets = {-18000, -14400, -18000, -14400, -18000, -14400};
// Half an hour of daylight saving, in the southern summer.
constexpr SeasonOffsets kLordHoweOffsets = {39600, 37800, 39600, 37800, 39600, 37800};

// Days on which the clocks change: noon UTC on that day, where the day starts, how long it is and, for days after
// the last transition that zone files list, the zone's closing rule as a POSIX TZ value.
struct ChangeDay {
  const char* zone;
  std::int64_t noon;
  std::int64_t start;
  std::int64_t length;
  const char* rule = nullptr;
};
constexpr const char* kBerlinRule = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kNewYorkRule = "EST5EDT,M3.2.0,M11.1.0";
constexpr const char* kLordHoweRule = "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0";
constexpr const char* kSantiagoRule = "<-04>4<-03>,M9.1.6/24,M4.1.6/24";
const ChangeDay kChangeDays[] = {
    {"Europe/Berlin", 2153390400, 2153343600, 23 * 3600, kBerlinRule},                // 2038-03-28
    {"Europe/Berlin", 2550744000, 2550693600, 25 * 3600, kBerlinRule},                // 2050-10-30
    {"America/New_York", 2152195200, 2152155600, 23 * 3600, kNewYorkRule},            // 2038-03-14
    {"America/New_York", 2551363200, 2551320000, 25 * 3600, kNewYorkRule},            // 2050-11-06
    {"Australia/Lord_Howe", 1791115200, 1791034200, 23 * 3600 + 1800},                // 2026-10-04
    {"Australia/Lord_Howe", 2169720000, 2169639000, 23 * 3600 + 1800, kLordHoweRule},  // 2038-10-03
    {"Australia/Lord_Howe", 2532600000, 2532517200, 24 * 3600 + 1800, kLordHoweRule},  // 2050-04-03
    // Santiago skips from 00:00 to 01:00: the day starts at 01:00 -03.
    {"America/Santiago", 2167300800, 2167272000, 23 * 3600, kSantiagoRule},  // 2038-09-05
    // The last hour of 2050-04-02 comes twice.
    {"America/Santiago", 2532513600, 2532481200, 25 * 3600, kSantiagoRule},
    // Sao Paulo skipped from 00:00 to 01:00 on 2018-11-04: the day starts at 01:00 -02.
    {"America/Sao_Paulo", 1541343600, 1541300400, 23 * 3600},
    // Havana went back from 01:00 to 00:00 on 2023-11-05: the day starts at the first 00:00, still at -04.
    {"America/Havana", 1699200000, 1699156800, 25 * 3600},
};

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

TEST(CalendarTest, NamedZonesKeepDaylightSavingAfterTheLastListedTransition) {
  const std::pair<const char*, SeasonOffsets> zones[] = {
      {"Europe/Berlin", kBerlinOffsets},
      {"America/New_York", kNewYorkOffsets},
      {"Australia/Lord_Howe", kLordHoweOffsets},
  };
  for (const auto& [zone, offsets] : zones) {
    const auto calendar = Calendar::named(zone);
    ASSERT_TRUE(calendar) << zone;
    for (std::size_t i = 0; i < kSeasons.size(); ++i) {
      const Date date = Date::fromUnixSeconds(static_cast<double>(kSeasons[i]));
      EXPECT_EQ(calendar->secondsFromUTC(date), offsets[i]) << zone << " at " << kSeasons[i];
      EXPECT_EQ(calendar->components(date).hour, (12 + offsets[i] / 3600) % 24) << zone << " at " << kSeasons[i];
    }
  }
}

TEST(CalendarTest, NamedZonesStartDaysRightOnEveryClockChange) {
  for (const auto& c : kChangeDays) {
    const auto calendar = Calendar::named(c.zone);
    ASSERT_TRUE(calendar) << c.zone;
    const Date noon = Date::fromUnixSeconds(static_cast<double>(c.noon));
    const Date start = calendar->startOfDay(noon);
    EXPECT_EQ(start.unixSeconds(), c.start) << c.zone << " " << c.noon;
    EXPECT_EQ(calendar->startOfDay(noon, 1).timeIntervalSince(start), c.length) << c.zone << " " << c.noon;
    EXPECT_EQ(calendar->startOfDay(start), start) << c.zone << " " << c.noon;
  }
}

TEST(CalendarTest, NamedZonesAreOnlyNamesOfTheDatabase) {
  for (const char* name : {"posix/Europe/Berlin", "Etc/GMT+5", "America/Port-au-Prince", "EST5EDT"}) {
    EXPECT_TRUE(Calendar::named(name)) << name;
  }
  for (const char* refused : {"file:/usr/share/zoneinfo/Europe/Berlin", "file:Europe/Berlin", "Fixed/UTC+05:00",
                              "Europe", "Europe/Berlin ", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    EXPECT_FALSE(Calendar::named(refused)) << refused;
  }
}

TEST(CalendarTest, DatesFarOutsideTheCivilRangeStayDefined) {
  testing::ScopedEnvironment environment;
  environment.set("TZ", "Europe/Berlin");
  for (const auto& calendar : {*Calendar::named("Europe/Berlin"), Calendar::current()}) {
    for (double unix : {1e300, -1e300, std::numeric_limits<double>::infinity(), std::nan("")}) {
      const auto parts = calendar.components(Date::fromUnixSeconds(unix));
      EXPECT_GE(parts.month, 1) << unix;
      EXPECT_LE(parts.month, 12) << unix;
      EXPECT_TRUE(std::isfinite(calendar.startOfDay(Date::fromUnixSeconds(unix)).unixSeconds())) << unix;
    }
    // Days counted past either end land on the nearer end.
    for (int daysLater : {std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
      const Date day = calendar.startOfDay(kSpringForward, daysLater);
      EXPECT_LT(std::fabs(day.unixSeconds()), 6.4e11) << daysLater;
      EXPECT_EQ(calendar.startOfDay(day), day) << daysLater;
    }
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

// Every form of TZ that the C library reads, read by a process started with it (the local zone is the process's
// own, never switched): the local calendar gives localtime_r's offset and civil fields for each instant, and where
// the zone is known, the offsets it has in those years.
TEST(CalendarTest, CurrentReadsEveryTZFormAsTheCLibraryDoes) {
  testing::TempDir dir;
  const auto copiedZone = dir / "zones" / "Lord Howe";
  std::filesystem::create_directories(copiedZone.parent_path());
  std::filesystem::copy_file("/usr/share/zoneinfo/Australia/Lord_Howe", copiedZone);
  constexpr SeasonOffsets kUTC{};
  struct Case {
    std::optional<std::string> tz;
    std::optional<SeasonOffsets> offsets;  // nullopt: this machine's setting, so only as the C library reads it
  };
  const Case cases[] = {
      {"Europe/Berlin", kBerlinOffsets},
      {":Europe/Berlin", kBerlinOffsets},
      {"/usr/share/zoneinfo/Europe/Berlin", kBerlinOffsets},
      {"posix/America/New_York", kNewYorkOffsets},
      {"EST5EDT", kNewYorkOffsets},
      {copiedZone.string(), kLordHoweOffsets},
      {":" + copiedZone.string(), kLordHoweOffsets},
      {kBerlinRule, kBerlinOffsets},
      {kNewYorkRule, kNewYorkOffsets},
      {kLordHoweRule, kLordHoweOffsets},
      {"JST-9", SeasonOffsets{32400, 32400, 32400, 32400, 32400, 32400}},
      {"Asia/Kolkata", SeasonOffsets{19800, 19800, 19800, 19800, 19800, 19800}},
      {":Asia/Tokyo", SeasonOffsets{32400, 32400, 32400, 32400, 32400, 32400}},
      {"", kUTC},
      {"not a zone!", kUTC},
      {":/etc/localtime", std::nullopt},
      {"/etc/localtime", std::nullopt},
      {"right/Europe/Berlin", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string label = c.tz ? "TZ=\"" + *c.tz + "\"" : "no TZ";
    const auto readings = readInChild(c.tz, kSeasons);
    for (std::size_t i = 0; i < readings.size(); ++i) {
      EXPECT_EQ(readings[i].calendarFields, readings[i].cLibraryFields) << label << " at " << kSeasons[i];
      if (c.offsets) {
        EXPECT_EQ(readings[i].calendarFields[0], (*c.offsets)[i]) << label << " at " << kSeasons[i];
      }
    }
  }
}

// The same days in a process whose own zone is each one, named or (after 2037) as its closing rule alone.
TEST(CalendarTest, LocalZonesStartDaysRightOnEveryClockChange) {
  for (const auto& c : kChangeDays) {
    for (const char* tz : {c.zone, c.rule}) {
      if (tz == nullptr) continue;
      const auto readings = readInChild(tz, {c.noon});
      if (readings.size() != 1) continue;
      EXPECT_EQ(readings[0].start, c.start) << tz << " " << c.noon;
      EXPECT_EQ(readings[0].nextStart - readings[0].start, c.length) << tz << " " << c.noon;
    }
  }
}

}  // namespace
}  // namespace quelvaris
