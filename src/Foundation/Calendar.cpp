#include "Foundation/Calendar.h"

#include <date/tz.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "Foundation/NumberText.h"

namespace quelvaris {

using std::chrono::seconds;

// The UTC offset in force at each moment, and the moment at which each local time first occurs.
class Calendar::Zone {
 public:
  virtual ~Zone() = default;
  virtual seconds offsetAt(date::sys_seconds moment) const = 0;
  // The earliest moment whose local time is `local` or, when the clocks skip `local`, the moment they skip it.
  virtual date::sys_seconds firstMomentOf(date::local_seconds local) const = 0;
};

namespace {

class FixedZone final : public Calendar::Zone {
 public:
  explicit FixedZone(seconds offset) : offset_(offset) {}
  seconds offsetAt(date::sys_seconds) const override { return offset_; }
  date::sys_seconds firstMomentOf(date::local_seconds local) const override {
    return date::sys_seconds(local.time_since_epoch() - offset_);
  }

 private:
  seconds offset_;
};

// A zone of the time-zone database, with its daylight-saving rules and history.
class DatabaseZone final : public Calendar::Zone {
 public:
  explicit DatabaseZone(const date::time_zone* zone) : zone_(zone) {}
  seconds offsetAt(date::sys_seconds moment) const override { return zone_->get_info(moment).offset; }
  date::sys_seconds firstMomentOf(date::local_seconds local) const override {
    const date::local_info info = zone_->get_info(local);
    // Skipped: the first moment after the gap. Repeated: the earlier of the two.
    if (info.result == date::local_info::nonexistent) return info.first.end;
    return date::sys_seconds(local.time_since_epoch() - info.first.offset);
  }

 private:
  const date::time_zone* zone_;  // owned by the library's database, which lives as long as the program
};

// About 20000 years either side of 1970: inside what the civil-date types represent, with room for a zone's offset
// and a few days' arithmetic.
constexpr double kSupportedSeconds = 6.3e11;

date::sys_seconds wholeSeconds(Date date) {
  const double unix = date.unixSeconds();
  const double clamped = std::isnan(unix) ? -kSupportedSeconds : std::fmin(std::fmax(std::floor(unix), -kSupportedSeconds), kSupportedSeconds);
  return date::sys_seconds(seconds(static_cast<std::int64_t>(clamped)));
}

Date dateOf(date::sys_seconds moment) {
  return Date::fromUnixSeconds(static_cast<double>(moment.time_since_epoch().count()));
}

std::shared_ptr<const Calendar::Zone> databaseZone(std::string_view name) {
  try {
    return std::make_shared<DatabaseZone>(date::locate_zone(name));
  } catch (const std::exception&) {
    return nullptr;  // not in the database, or no database at all
  }
}

std::shared_ptr<const Calendar::Zone> fixedZone(int secondsEastOfUTC) {
  return std::make_shared<FixedZone>(seconds(secondsEastOfUTC));
}

// The database zone that a $TZ value names, else UTC.
std::shared_ptr<const Calendar::Zone> zoneOfTZ(std::string_view value) {
  if (value.starts_with(':')) value.remove_prefix(1);
  if (value.starts_with("/usr/share/zoneinfo/")) value.remove_prefix(std::string_view("/usr/share/zoneinfo/").size());
  if (!value.empty() && value.find("..") == std::string_view::npos && !value.starts_with('/')) {
    if (auto zone = databaseZone(value)) return zone;
  }
  return fixedZone(0);
}

}  // namespace

Calendar Calendar::utc() { return Calendar(fixedZone(0)); }

Calendar Calendar::fixedOffset(int secondsEastOfUTC) { return Calendar(fixedZone(secondsEastOfUTC)); }

std::optional<Calendar> Calendar::named(const std::string& zoneName) {
  if (zoneName == "UTC" || zoneName == "GMT") return utc();
  // Only names of the time-zone database; a path never reaches the library.
  if (zoneName.empty() || zoneName.front() == '/' || zoneName.find("..") != std::string::npos) return std::nullopt;
  auto zone = databaseZone(zoneName);
  if (!zone) return std::nullopt;
  return Calendar(std::move(zone));
}

Calendar Calendar::current() {
  if (const char* tz = std::getenv("TZ")) return Calendar(zoneOfTZ(tz));
  try {
    return Calendar(std::make_shared<DatabaseZone>(date::current_zone()));
  } catch (const std::exception&) {
    return utc();
  }
}

DateComponents Calendar::components(Date date) const {
  const date::sys_seconds moment = wholeSeconds(date);
  const date::local_seconds local(moment.time_since_epoch() + zone_->offsetAt(moment));
  const auto day = std::chrono::floor<date::days>(local);
  const date::year_month_day civil(day);
  const date::hh_mm_ss time(local - day);
  return DateComponents{static_cast<int>(civil.year()),
                        static_cast<int>(static_cast<unsigned>(civil.month())),
                        static_cast<int>(static_cast<unsigned>(civil.day())),
                        static_cast<int>(time.hours().count()),
                        static_cast<int>(time.minutes().count()),
                        static_cast<int>(time.seconds().count()),
                        static_cast<int>(date::weekday(day).c_encoding()) + 1};
}

int Calendar::secondsFromUTC(Date date) const {
  return static_cast<int>(zone_->offsetAt(wholeSeconds(date)).count());
}

Date Calendar::startOfDay(Date date) const { return startOfDay(date, 0); }

Date Calendar::startOfDay(Date date, int daysLater) const {
  const date::sys_seconds moment = wholeSeconds(date);
  const date::local_seconds local(moment.time_since_epoch() + zone_->offsetAt(moment));
  const auto day = std::chrono::floor<date::days>(local) + date::days(daysLater);
  return dateOf(zone_->firstMomentOf(date::local_seconds(day)));
}

std::string Calendar::dayString(Date date) const {
  const auto c = components(date);
  return zeroPadded(c.year, 4) + "-" + zeroPadded(c.month, 2) + "-" + zeroPadded(c.day, 2);
}

}  // namespace quelvaris
