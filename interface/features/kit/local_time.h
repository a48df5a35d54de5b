#pragma once
// Local calendar dates and wall-clock times of stored UTC instants, and the
// wall clock the pages read (replaceable in tests).

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/support/time.h"

namespace tavrin::framework {
class App;
}

namespace tavrin::features::kit {

// A date of the proleptic Gregorian calendar.
struct CivilDate {
  std::int64_t year = 1970;
  std::uint32_t month = 1;  // 1..12
  std::uint32_t day = 1;    // 1..length of the month

  // Days since 1970-01-01 (negative before it).
  std::int64_t days_since_epoch() const;
  static CivilDate from_days_since_epoch(std::int64_t days);
  CivilDate adding_days(std::int64_t days) const;
  // 0 Sunday .. 6 Saturday.
  int weekday() const;
  static std::uint32_t days_in_month(std::int64_t year, std::uint32_t month);

  friend auto operator<=>(const CivilDate&, const CivilDate&) = default;
};

// A moment as the user's wall clock shows it.
struct LocalTime {
  CivilDate date;
  std::uint32_t second_of_day = 0;  // 0..86399

  // In the system's time zone, with the offset in force at that instant; an
  // instant whose day the C library cannot represent gets offset 0.
  static LocalTime from_unix(std::int64_t seconds);

  friend auto operator<=>(const LocalTime&, const LocalTime&) = default;
};

// Local dates of many instants: the offset is asked once per quarter hour
// (every zone changes its offset on quarter hours) and checked at both ends.
class LocalDates {
 public:
  CivilDate date_of(std::int64_t seconds);

 private:
  std::int64_t bucket_ = 0;
  std::optional<std::int64_t> offset_;
};

// The wall clock as whole Unix seconds, one for the whole application: every
// page reads it through `unix_now`; tests install their own as an app global.
struct WallClock {
  std::function<std::int64_t()> unix_seconds;
};
// The installed clock's value, else the system clock's; 0 when it reads before the epoch.
std::int64_t unix_now(framework::App& app);
// Whole seconds of a stored time (the fraction dropped, towards the past).
inline std::int64_t unix_seconds_of(tavrin_core::support::UtcTime time) {
  return std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
}
// Whole milliseconds of a stored time (rounded towards the past).
inline std::int64_t unix_millis_of(tavrin_core::support::UtcTime time) {
  return std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
}

}  // namespace tavrin::features::kit

template <>
struct std::hash<tavrin::features::kit::CivilDate> {
  std::size_t operator()(const tavrin::features::kit::CivilDate& d) const noexcept {
    return std::hash<std::int64_t>()(d.days_since_epoch());
  }
};
