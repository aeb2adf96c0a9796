#include "Foundation/Calendar.h"

#include <absl/time/civil_time.h>
#include <absl/time/time.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Foundation/AsciiCharacter.h"
#include "Foundation/NumberText.h"

namespace quelvaris {

using std::chrono::days;
using std::chrono::local_seconds;
using std::chrono::seconds;
using std::chrono::sys_seconds;

// The UTC offset in force at each moment, the local time it gives, and the moment at which each local time first
// occurs.
class Calendar::Zone {
 public:
  virtual ~Zone() = default;
  virtual seconds offsetAt(sys_seconds moment) const = 0;
  virtual local_seconds localTimeAt(sys_seconds moment) const {
    return local_seconds(moment.time_since_epoch() + offsetAt(moment));
  }
  // The earliest moment whose local time is `local` or, when the clocks skip `local`, the moment they skip it.
  virtual sys_seconds firstMomentOf(local_seconds local) const = 0;
};

namespace {

// About 20000 years either side of 1970: inside what the civil-date types and the C library's broken-down time
// represent, with room for a zone's offset and a day's arithmetic.
constexpr std::int64_t kSupportedSeconds = 630'000'000'000;
static_assert(sizeof(time_t) >= sizeof(std::int64_t), "the local zone converts supported moments through time_t");

class FixedZone final : public Calendar::Zone {
 public:
  explicit FixedZone(seconds offset) : offset_(offset) {}
  seconds offsetAt(sys_seconds) const override { return offset_; }
  sys_seconds firstMomentOf(local_seconds local) const override {
    return sys_seconds(local.time_since_epoch() - offset_);
  }

 private:
  seconds offset_;
};

// A zone of the time-zone database, read by Abseil: past the last transition a zone file lists (Debian's stop in
// 2037) it goes on with the rule in the file's footer, as the C library does. Abseil's zones are immutable values
// shared through its own cache, safe from any number of threads.
class DatabaseZone final : public Calendar::Zone {
 public:
  explicit DatabaseZone(absl::TimeZone zone) : zone_(zone) {}
  seconds offsetAt(sys_seconds moment) const override {
    return seconds(zone_.At(absl::FromUnixSeconds(moment.time_since_epoch().count())).offset);
  }
  sys_seconds firstMomentOf(local_seconds local) const override {
    const absl::TimeZone::TimeInfo info = zone_.At(absl::CivilSecond() + local.time_since_epoch().count());
    // Skipped: the moment of the jump. Repeated: the earlier of the two, under the offset before the change.
    const absl::Time moment = info.kind == absl::TimeZone::TimeInfo::SKIPPED ? info.trans : info.pre;
    return sys_seconds(seconds(absl::ToUnixSeconds(moment)));
  }

 private:
  absl::TimeZone zone_;
};

// The C library's local zone, from the process's own $TZ in every form the C library reads (a database name, a
// zone file's path, a POSIX rule) or, without it, /etc/localtime. localtime_r is safe from any number of threads;
// the zone is the one the C library read at its last tzset, and this process never changes its $TZ.
class LocalZone final : public Calendar::Zone {
 public:
  seconds offsetAt(sys_seconds moment) const override {
    const auto fields = fieldsAt(moment);
    return seconds(fields ? fields->tm_gmtoff : 0);
  }
  // The civil fields exactly as the C library gives them (a zone with leap seconds shifts them from the offset).
  local_seconds localTimeAt(sys_seconds moment) const override {
    const auto fields = fieldsAt(moment);
    if (!fields) return local_seconds(moment.time_since_epoch());
    const std::chrono::year_month_day day{std::chrono::year(fields->tm_year + 1900),
                                          std::chrono::month(static_cast<unsigned>(fields->tm_mon + 1)),
                                          std::chrono::day(static_cast<unsigned>(fields->tm_mday))};
    return std::chrono::local_days(day) + std::chrono::hours(fields->tm_hour) +
           std::chrono::minutes(fields->tm_min) + seconds(fields->tm_sec);
  }
  sys_seconds firstMomentOf(local_seconds local) const override;

 private:
  // nullopt when the C library cannot represent the moment's year, which the supported range rules out.
  static std::optional<tm> fieldsAt(sys_seconds moment) {
    const time_t value = static_cast<time_t>(moment.time_since_epoch().count());
    tm fields{};
    if (localtime_r(&value, &fields) == nullptr) return std::nullopt;
    return fields;
  }
};

// The C library answers only the forward question, so the moment is found from local times. A zone's offset
// stays within a day of UTC, so every moment whose local time is `local` lies within a day of `local` read as UTC;
// this takes the clocks to change at most once within those two days.
sys_seconds LocalZone::firstMomentOf(local_seconds local) const {
  const sys_seconds asUTC(local.time_since_epoch());
  const sys_seconds dayBefore = asUTC - days(1);
  const sys_seconds dayAfter = asUTC + days(1);
  // The offsets before and after a change: each gives the moment `local` occurs under it, if it occurs at all.
  std::optional<sys_seconds> first;
  for (const sys_seconds probe : {dayBefore, dayAfter}) {
    const sys_seconds candidate = asUTC - offsetAt(probe);
    if (localTimeAt(candidate) == local && (!first || candidate < *first)) first = candidate;
  }
  if (first) return *first;
  // Skipped (or shifted by leap seconds): the first moment whose local time reaches `local`.
  sys_seconds before = dayBefore;
  sys_seconds after = dayAfter;
  while (after - before > seconds(1)) {
    const sys_seconds middle = before + (after - before) / 2;
    if (localTimeAt(middle) >= local) {
      after = middle;
    } else {
      before = middle;
    }
  }
  return after;
}

sys_seconds wholeSeconds(Date date) {
  const double unix = date.unixSeconds();
  const auto limit = static_cast<double>(kSupportedSeconds);
  const double clamped = std::isnan(unix) ? -limit : std::fmin(std::fmax(std::floor(unix), -limit), limit);
  return sys_seconds(seconds(static_cast<std::int64_t>(clamped)));
}

Date dateOf(sys_seconds moment) {
  return Date::fromUnixSeconds(static_cast<double>(moment.time_since_epoch().count()));
}

std::shared_ptr<const Calendar::Zone> fixedZone(int secondsEastOfUTC) {
  return std::make_shared<FixedZone>(seconds(secondsEastOfUTC));
}

// Spelled as the database spells its zones ("Europe/Berlin", "Etc/GMT+5", "America/Port-au-Prince"): never a path
// of its own, a parent folder, or a form Abseil reads as something else ("file:/...", "Fixed/UTC+01:00").
bool isDatabaseName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return isAsciiLetterOrDigit(c) || c == '/' || c == '_' || c == '-' || c == '+' || c == '.';
  });
}

}  // namespace

Calendar Calendar::utc() { return Calendar(fixedZone(0)); }

Calendar Calendar::fixedOffset(int secondsEastOfUTC) { return Calendar(fixedZone(secondsEastOfUTC)); }

std::optional<Calendar> Calendar::named(const std::string& zoneName) {
  if (zoneName == "UTC" || zoneName == "GMT") return utc();
  absl::TimeZone zone;
  if (!isDatabaseName(zoneName) || !absl::LoadTimeZone(zoneName, &zone)) return std::nullopt;
  return Calendar(std::make_shared<DatabaseZone>(zone));
}

Calendar Calendar::current() {
  // POSIX leaves open whether localtime_r reads $TZ; tzset makes the C library read it now.
  ::tzset();
  static const auto local = std::make_shared<const LocalZone>();
  return Calendar(local);
}

DateComponents Calendar::components(Date date) const {
  const local_seconds local = zone_->localTimeAt(wholeSeconds(date));
  const auto day = std::chrono::floor<days>(local);
  const std::chrono::year_month_day civil(day);
  const std::chrono::hh_mm_ss time(local - day);
  return DateComponents{static_cast<int>(civil.year()),
                        static_cast<int>(static_cast<unsigned>(civil.month())),
                        static_cast<int>(static_cast<unsigned>(civil.day())),
                        static_cast<int>(time.hours().count()),
                        static_cast<int>(time.minutes().count()),
                        static_cast<int>(time.seconds().count()),
                        static_cast<int>(std::chrono::weekday(day).c_encoding()) + 1};
}

int Calendar::secondsFromUTC(Date date) const {
  return static_cast<int>(zone_->offsetAt(wholeSeconds(date)).count());
}

Date Calendar::startOfDay(Date date) const { return startOfDay(date, 0); }

Date Calendar::startOfDay(Date date, int daysLater) const {
  const local_seconds local = zone_->localTimeAt(wholeSeconds(date));
  const local_seconds day = std::chrono::floor<days>(local) + days(daysLater);
  // A day beyond the supported range counts as the nearer end of it, as a date there does.
  const auto limit = seconds(kSupportedSeconds);
  const local_seconds clamped(std::clamp(day.time_since_epoch(), -limit, limit));
  return dateOf(zone_->firstMomentOf(std::chrono::floor<days>(clamped)));
}

std::string Calendar::dayString(Date date) const {
  const auto c = components(date);
  return zeroPadded(c.year, 4) + "-" + zeroPadded(c.month, 2) + "-" + zeroPadded(c.day, 2);
}

}  // namespace quelvaris
