#pragma once
// Local calendar dates of stored UTC instants, the day arithmetic on them and
// the relative time texts of the dashboards.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/support/time.h"

namespace tavrin::features::stats {

// A date of the proleptic Gregorian calendar, ordered by year, month, day.
struct CivilDate {
  std::int64_t year = 1970;
  std::uint32_t month = 1;
  std::uint32_t day = 1;

  // Days since 1970-01-01 (negative before it).
  std::int64_t days_since_epoch() const;
  static CivilDate from_days(std::int64_t days);
  CivilDate adding_days(std::int64_t n) const { return from_days(days_since_epoch() + n); }
  // 0 is Sunday.
  int weekday() const;

  friend auto operator<=>(const CivilDate&, const CivilDate&) = default;
};

struct CivilDateHash {
  std::size_t operator()(const CivilDate& d) const noexcept {
    return std::hash<std::int64_t>()(d.days_since_epoch());
  }
};

// A moment as the local wall clock shows it.
struct LocalTime {
  CivilDate date;
  std::uint32_t second_of_day = 0;

  // In the system's local time zone (TZ), with the offset in force at `unix_seconds`.
  static LocalTime from_unix(std::int64_t unix_seconds);

  friend auto operator<=>(const LocalTime&, const LocalTime&) = default;
};

// Whole seconds since the epoch, the fraction dropped (floor).
std::int64_t unix_seconds(tavrin_core::support::UtcTime time);
// Milliseconds since the epoch, rounded down.
std::int64_t unix_millis(tavrin_core::support::UtcTime time);

// "3 minutes ago", "in 2 days": whole months and years from the local
// calendar, shorter spans from the elapsed seconds between the two instants.
std::string relative(std::int64_t event_unix, std::int64_t now_unix);

}  // namespace tavrin::features::stats
