/*
 * Turns timestamps into English text. The relative texts take two Unix times, count whole months
 * on the local calendar first and fall back to elapsed seconds when less than a month has passed.
 * The absolute texts take a LocalTime and share the month, weekday and 12-hour clock helpers.
 */
#include "interface/features/kit/date_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace tavrin::features::kit::date_format {

namespace {

constexpr std::array<const char*, 12> kMonths = {"January",   "February", "March",    "April",
                                                 "May",       "June",     "July",     "August",
                                                 "September", "October",  "November", "December"};
constexpr std::array<const char*, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

// Hours 0 and 12 both leave remainder 0 and read as 12; half_day tells them apart. Second 54420 is
// hour 15, so 3, and minute 7: "3:07 PM".
std::uint32_t hour12(std::uint32_t second_of_day) {
  const std::uint32_t h = (second_of_day / 3600) % 12;
  return h == 0 ? 12 : h;
}
std::uint32_t minute(std::uint32_t second_of_day) { return (second_of_day / 60) % 60; }
const char* half_day(std::uint32_t second_of_day) { return second_of_day < 43200 ? "AM" : "PM"; }

// Whole months from `earlier` to `later` on the local calendar: the largest n
// for which earlier moved n months (the day kept within the month) is not past later.
std::int64_t whole_months(const LocalTime& earlier, const LocalTime& later) {
  // The plain month difference can be one too high, which the loop corrects. From January 31 to
  // February 28, 2024 it is 1, but January 31 moved one month is February 29, past the later date,
  // so the result is 0.
  std::int64_t n = (later.date.year * 12 + later.date.month) - (earlier.date.year * 12 + earlier.date.month);
  for (; n > 0; --n) {
    // Months counted from year 0 with January as 0, so adding n carries into the year: November
    // 2023 plus 3 gives 24289, which is year 2024, month 2.
    const std::int64_t index = earlier.date.year * 12 + (earlier.date.month - 1) + n;
    // Division truncates towards zero, so negative values are shifted first to round down: index
    // -1 becomes December of year -1.
    const std::int64_t year = index >= 0 ? index / 12 : (index - 11) / 12;
    const auto month = static_cast<std::uint32_t>(index - year * 12 + 1);
    const CivilDate moved{year, month, std::min(earlier.date.day, CivilDate::days_in_month(year, month))};
    if (moved < later.date || (moved == later.date && earlier.second_of_day <= later.second_of_day)) return n;
  }
  return 0;
}

}  // namespace

const char* short_month_name(std::uint32_t month) { return kShortMonths[(month - 1) % 12]; }
const char* month_name(std::uint32_t month) { return kMonths[(month - 1) % 12]; }
const char* weekday_name(int weekday) { return kWeekdays[static_cast<std::size_t>(weekday % 7)]; }

std::string time_of_day(std::uint32_t s) {
  return fmt::format("{}:{:02}\u202F{}", hour12(s), minute(s), half_day(s));
}

// Picks the largest unit that fits and drops the remainder: 14 months read as 1 year, 7199 seconds
// as 1 hour. Weeks stop at 4, because a longer span is already a month.
std::string relative(std::int64_t event, std::int64_t now) {
  const bool past = event < now;
  const std::int64_t earlier = past ? event : now, later = past ? now : event;
  const std::int64_t months = whole_months(LocalTime::from_unix(earlier), LocalTime::from_unix(later));
  std::int64_t count = 0;
  std::string_view unit;
  if (months >= 12) {
    count = months / 12, unit = "year";
  } else if (months >= 1) {
    count = months, unit = "month";
  } else {
    const std::int64_t s = later - earlier;
    if (s >= 604800)
      count = s / 86400 / 7, unit = "week";
    else if (s >= 86400)
      count = s / 86400, unit = "day";
    else if (s >= 3600)
      count = s / 3600, unit = "hour";
    else if (s >= 60)
      count = s / 60, unit = "minute";
    else
      count = s, unit = "second";
  }
  const std::string word = count == 1 ? std::string(unit) : fmt::format("{}s", unit);
  // Equal instants do not count as past, so they read "in 0 seconds", the text relative_named
  // turns into "now".
  if (past && count > 0) return fmt::format("{} {} ago", count, word);
  return fmt::format("in {} {}", count, word);
}

// Compares against the exact wording of relative, so a change of words there must be repeated
// here. Future texts such as "in 1 day" pass through unchanged.
std::string relative_named(std::int64_t event, std::int64_t now) {
  std::string text = relative(event, now);
  if (text == "1 day ago") return "yesterday";
  if (text == "1 week ago") return "last week";
  if (text == "1 month ago") return "last month";
  if (text == "1 year ago") return "last year";
  if (text == "in 0 seconds") return "now";
  return text;
}

std::string detail_date(const LocalTime& t) {
  return fmt::format("{}, {} {}, {} at {}", weekday_name(t.date.weekday()), month_name(t.date.month),
                     t.date.day, t.date.year, time_of_day(t.second_of_day));
}

// Writes the time out itself because time_of_day would put a narrow no-break space before the
// half-day. The full stop follows each month name, "May" included.
std::string metadata_date(const LocalTime& t) {
  return fmt::format("{}. {}, {}:{:02} {}", short_month_name(t.date.month), t.date.day,
                     hour12(t.second_of_day), minute(t.second_of_day), half_day(t.second_of_day));
}

std::string compact_detail_date(const LocalTime& t) {
  return fmt::format("{} {}, {} at {}", short_month_name(t.date.month), t.date.day, t.date.year,
                     time_of_day(t.second_of_day));
}

}  // namespace tavrin::features::kit::date_format
