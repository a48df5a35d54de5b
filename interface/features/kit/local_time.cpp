/*
 * Turns Unix seconds into local dates and times of day, and dates into day numbers and back. The
 * UTC offset comes from the C library; the calendar work is plain integer arithmetic on days
 * counted from 1970-01-01. LocalDates keeps an offset between calls to save lookups.
 */
#include "interface/features/kit/local_time.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>

namespace tavrin::features::kit {

namespace {

// Rounds down where `/` rounds towards zero, so one second before the epoch falls on day -1, not
// day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The C library's UTC offset at `t`, or 0 where it cannot tell.
std::int64_t offset_at(std::int64_t t) {
  const std::int64_t day = floor_div(t, 86400);
  if (day + 719163 > std::numeric_limits<std::int32_t>::max() ||
      day + 719163 < std::numeric_limits<std::int32_t>::min())
    return 0;
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return 0;
  return tm.tm_gmtoff;
}

}  // namespace

// Eras of 400 years (146097 days) with years starting on 1 March, so the
// leap day ends the year; day 0 of the shifted count is 0000-03-01.
std::int64_t CivilDate::days_since_epoch() const {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = month;
  // Counts months from March as 0 to February as 11; (153 * 1 + 2) / 5 gives the 31 days before
  // April.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate CivilDate::from_days_since_epoch(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days so that 365 divides evenly. The last term matters on the final day of
  // an era: 146096 gives 145999 / 365 = 399, where 146000 would give 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<std::uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

CivilDate CivilDate::adding_days(std::int64_t n) const {
  return from_days_since_epoch(days_since_epoch() + n);
}

// 0 is Sunday, and the 4 stands for day 0 being a Thursday. The second modulo keeps days before
// 1970 in 0..6.
int CivilDate::weekday() const { return static_cast<int>(((days_since_epoch() + 4) % 7 + 7) % 7); }

std::uint32_t CivilDate::days_in_month(std::int64_t y, std::uint32_t m) {
  static constexpr std::uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[(m - 1) % 12];
}

LocalTime LocalTime::from_unix(std::int64_t t) {
  const std::int64_t local = t + offset_at(t);
  const std::int64_t day = floor_div(local, 86400);
  return {CivilDate::from_days_since_epoch(day), static_cast<std::uint32_t>(local - day * 86400)};
}

CivilDate LocalDates::date_of(std::int64_t t) {
  const std::int64_t bucket = floor_div(t, 900);
  if (bucket != bucket_ || !offset_) {
    bucket_ = bucket;
    const std::int64_t start = offset_at(bucket * 900);
    // An offset is kept only if both ends of the 900-second bucket agree. Otherwise it changes
    // inside the bucket, and each time there is looked up by itself.
    offset_ = start == offset_at(bucket * 900 + 899) ? std::optional(start) : std::nullopt;
  }
  const std::int64_t offset = offset_ ? *offset_ : offset_at(t);
  return CivilDate::from_days_since_epoch(floor_div(t + offset, 86400));
}

}  // namespace tavrin::features::kit
