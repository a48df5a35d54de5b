/*
 * Turns Unix seconds into local calendar dates and words the distance between two instants. An
 * instant is shifted by its zone offset and split into a day number and a second of the day, and
 * the day number then becomes a date. The relative text works on two such local times for months
 * and years and falls back on plain elapsed seconds below one month.
 */
#include "interface/features/stats/calendar.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <limits>

namespace tavrin::features::stats {

namespace {

// Rounds down where C++ division rounds toward zero: -1 over 86400 gives -1, so the second before
// the epoch lands on the previous day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::uint32_t month_length(std::int64_t y, std::uint32_t m) {
  static constexpr std::uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// The offset from UTC in force at `t`, 0 where the C library cannot tell.
std::int64_t utc_offset(std::int64_t t) {
  const std::int64_t day = floor_div(t, 86400);
  // Days outside this 32-bit range get offset 0 without a call to the C library.
  if (day + 719163 > std::numeric_limits<std::int32_t>::max() ||
      day + 719163 < std::numeric_limits<std::int32_t>::min())
    return 0;
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return 0;
  return tm.tm_gmtoff;
}

}  // namespace

std::int64_t CivilDate::days_since_epoch() const {
  // Years run from March here, so a leap day comes last and shifts no later month. 1970-01-01
  // becomes year 1969, era 4, yoe 369, doy 306, doe 135080, and the sum is 0.
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (static_cast<std::int64_t>(month) + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(day) - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate CivilDate::from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // The corrections take out the leap days before dividing. The last term matters on the final day
  // of an era: doe 146096 gives 145999 / 365 = 399, not 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<std::uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

int CivilDate::weekday() const {
  // Day 0 was a Thursday, hence the 4. The remainder is negative for early dates: day -5 gives -1,
  // which becomes 6, Saturday.
  const std::int64_t w = (days_since_epoch() + 4) % 7;
  return static_cast<int>(w < 0 ? w + 7 : w);
}

LocalTime LocalTime::from_unix(std::int64_t unix_seconds) {
  const std::int64_t local = unix_seconds + utc_offset(unix_seconds);
  const std::int64_t day = floor_div(local, 86400);
  return {CivilDate::from_days(day), static_cast<std::uint32_t>(local - day * 86400)};
}

std::int64_t unix_seconds(tavrin_core::support::UtcTime time) {
  return std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
}

std::int64_t unix_millis(tavrin_core::support::UtcTime time) {
  return std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
}

std::string relative(std::int64_t event_unix, std::int64_t now_unix) {
  const bool past = event_unix < now_unix;
  const std::int64_t earlier_unix = past ? event_unix : now_unix;
  const std::int64_t later_unix = past ? now_unix : event_unix;
  const LocalTime earlier = LocalTime::from_unix(earlier_unix), later = LocalTime::from_unix(later_unix);
  // Whole calendar months from the earlier moment to the later one.
  std::int64_t n = (later.date.year * 12 + later.date.month) - (earlier.date.year * 12 + earlier.date.month);
  // The difference in month numbers ignores day and time, so n drops until the earlier moment
  // moved on by n months is not past the later one. The day is clamped to the month: 31 January
  // plus one month is 28 February in a common year.
  for (; n > 0; --n) {
    const std::int64_t index = earlier.date.year * 12 + (earlier.date.month - 1) + n;
    const std::int64_t y = floor_div(index, 12);
    const auto m = static_cast<std::uint32_t>(index - y * 12 + 1);
    const CivilDate moved{y, m, std::min(earlier.date.day, month_length(y, m))};
    if (moved < later.date || (moved == later.date && earlier.second_of_day <= later.second_of_day)) break;
  }
  std::int64_t count = 0;
  const char* unit = "second";
  if (n >= 12) {
    count = n / 12, unit = "year";
  } else if (n >= 1) {
    count = n, unit = "month";
  } else {
    const std::int64_t s = later_unix - earlier_unix;
    if (s >= 604800)
      count = s / 86400 / 7, unit = "week";
    else if (s >= 86400)
      count = s / 86400, unit = "day";
    else if (s >= 3600)
      count = s / 3600, unit = "hour";
    else if (s >= 60)
      count = s / 60, unit = "minute";
    else
      count = s;
  }
  const std::string word = count == 1 ? std::string(unit) : std::string(unit) + "s";
  // Equal instants are not past and read "in 0 seconds".
  if (past && count > 0) return fmt::format("{} {} ago", count, word);
  return fmt::format("in {} {}", count, word);
}

}  // namespace tavrin::features::stats
