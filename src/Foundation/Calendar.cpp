#include "Foundation/Calendar.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace quelvaris {
namespace {

// The C library keeps one process-wide zone ($TZ). Named zones are served by switching it under this lock and
// switching back, so the system's full rules (daylight saving, history) apply without a parser of our own.
std::mutex& zoneMutex() {
  static std::mutex mutex;
  return mutex;
}

class ZoneSwitch {
 public:
  explicit ZoneSwitch(const std::string& zone) : lock_(zoneMutex()) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
  }
  ~ZoneSwitch() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::lock_guard<std::mutex> lock_;
  std::optional<std::string> saved_;
};

// The local zone uses the process's own $TZ, read under the same lock so it never sees a switched zone.
class LocalZone {
 public:
  LocalZone() : lock_(zoneMutex()) { ::tzset(); }

 private:
  std::lock_guard<std::mutex> lock_;
};

std::int64_t floorSeconds(Date date) { return static_cast<std::int64_t>(std::floor(date.unixSeconds())); }

DateComponents fromTm(const tm& t) {
  return DateComponents{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday + 1};
}

// Civil fields of `date` shifted by a fixed offset.
tm fixedTm(Date date, int offset) {
  const time_t shifted = static_cast<time_t>(floorSeconds(date) + offset);
  tm t{};
  gmtime_r(&shifted, &t);
  return t;
}

}  // namespace

Calendar Calendar::utc() { return Calendar(Kind::fixed, 0, ""); }

Calendar Calendar::fixedOffset(int secondsEastOfUTC) { return Calendar(Kind::fixed, secondsEastOfUTC, ""); }

std::optional<Calendar> Calendar::named(const std::string& zoneName) {
  if (zoneName == "UTC" || zoneName == "GMT") return utc();
  // Only names of the time-zone database; a relative path or ".." never reaches the C library.
  if (zoneName.empty() || zoneName.front() == '/' || zoneName.find("..") != std::string::npos) return std::nullopt;
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::path("/usr/share/zoneinfo") / zoneName, error))
    return std::nullopt;
  return Calendar(Kind::named, 0, zoneName);
}

Calendar Calendar::current() { return Calendar(Kind::local, 0, ""); }

tm Calendar::civilTime(Date date) const {
  if (kind_ == Kind::fixed) return fixedTm(date, offset_);
  const time_t seconds = static_cast<time_t>(floorSeconds(date));
  tm t{};
  if (kind_ == Kind::named) {
    ZoneSwitch zone(zone_);
    localtime_r(&seconds, &t);
  } else {
    LocalZone zone;
    localtime_r(&seconds, &t);
  }
  return t;
}

DateComponents Calendar::components(Date date) const { return fromTm(civilTime(date)); }

int Calendar::secondsFromUTC(Date date) const {
  if (kind_ == Kind::fixed) return offset_;
  return static_cast<int>(civilTime(date).tm_gmtoff);
}

Date Calendar::startOfDay(Date date) const { return startOfDay(date, 0); }

Date Calendar::startOfDay(Date date, int daysLater) const {
  const auto c = components(date);
  tm t{};
  t.tm_year = c.year - 1900;
  t.tm_mon = c.month - 1;
  t.tm_mday = c.day + daysLater;
  t.tm_isdst = -1;
  if (kind_ == Kind::fixed) {
    const time_t utcMidnight = timegm(&t);
    return Date::fromUnixSeconds(static_cast<double>(utcMidnight - offset_));
  }
  time_t midnight = 0;
  if (kind_ == Kind::named) {
    ZoneSwitch zone(zone_);
    midnight = mktime(&t);
  } else {
    LocalZone zone;
    midnight = mktime(&t);
  }
  return Date::fromUnixSeconds(static_cast<double>(midnight));
}

std::string Calendar::dayString(Date date) const {
  const auto c = components(date);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", c.year, c.month, c.day);
  return buffer;
}

}  // namespace quelvaris
