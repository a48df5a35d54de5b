// Local dates and the date texts, in zones with and without daylight saving
// and far east, through the C library's time-zone rules.
#include <gtest/gtest.h>

#include <string>

#include "interface/features/kit/date_format.h"
#include "interface/features/kit/filters.h"
#include "interface/features/kit/local_time.h"
#include "interface/tests/usage_fixture.h"

namespace tavrin::features::kit {
namespace {

namespace df = date_format;
using Zone = tavrin::testing::ScopedTimeZone;

std::int64_t utc(std::int64_t y, std::uint32_t mo, std::uint32_t d, int h = 0, int mi = 0, int s = 0) {
  return CivilDate{y, mo, d}.days_since_epoch() * 86400 + h * 3600 + mi * 60 + s;
}
std::uint32_t sec(int h, int mi, int s = 0) { return static_cast<std::uint32_t>(h * 3600 + mi * 60 + s); }

TEST(LocalTime, FromUnixAcrossZonesMidnightsLeapDaysAndDaylightSaving) {
  struct Case {
    const char* zone;
    std::int64_t t;
    LocalTime expected;
  };
  const Case cases[] = {
      {"UTC", 0, {{1970, 1, 1}, 0}},
      {"UTC", -1, {{1969, 12, 31}, 86399}},
      {"<+02>-2", 79200, {{1970, 1, 2}, 0}},
      // Far east: midnight of New Year comes at 10:00 UTC the day before.
      {"Pacific/Kiritimati", utc(2023, 12, 31, 10), {{2024, 1, 1}, 0}},
      {"Pacific/Kiritimati", utc(2023, 12, 31, 9, 59, 59), {{2023, 12, 31}, 86399}},
      // Half-hour offset, no daylight saving: midnight after the leap day.
      {"Asia/Kolkata", utc(2024, 2, 29, 18, 30), {{2024, 3, 1}, 0}},
      {"Asia/Kolkata", utc(2024, 2, 29, 18, 29, 59), {{2024, 2, 29}, 86399}},
      // New York: 02:00 EST becomes 03:00 EDT on 10 March 2024, and 02:00 EDT 01:00 EST on 3 November.
      {"America/New_York", utc(2024, 3, 10, 6, 59, 59), {{2024, 3, 10}, sec(1, 59, 59)}},
      {"America/New_York", utc(2024, 3, 10, 7), {{2024, 3, 10}, sec(3, 0)}},
      {"America/New_York", utc(2024, 11, 3, 5, 30), {{2024, 11, 3}, sec(1, 30)}},
      {"America/New_York", utc(2024, 11, 3, 6, 30), {{2024, 11, 3}, sec(1, 30)}},
      {"America/New_York", utc(2024, 3, 1, 4, 59, 59), {{2024, 2, 29}, 86399}},
      {"America/New_York", utc(2024, 5, 1, 4), {{2024, 5, 1}, 0}},
      // Lord Howe falls back half an hour at 02:00 on 7 April 2024.
      {"Australia/Lord_Howe", utc(2024, 4, 6, 14, 59, 59), {{2024, 4, 7}, sec(1, 59, 59)}},
      {"Australia/Lord_Howe", utc(2024, 4, 6, 15), {{2024, 4, 7}, sec(1, 30)}},
  };
  for (const auto& c : cases) {
    Zone zone(c.zone);
    EXPECT_EQ(LocalTime::from_unix(c.t), c.expected) << c.zone << " " << c.t;
    // The many-instants form agrees with the single one.
    LocalDates dates;
    EXPECT_EQ(dates.date_of(c.t), c.expected.date) << c.zone << " " << c.t;
  }
}

TEST(LocalTime, AnInstantThePlatformCannotPlaceTakesOffsetZero) {
  Zone zone("<+02>-2");
  const std::int64_t t = 86400LL * 3'000'000'000LL + 5;
  const auto local = LocalTime::from_unix(t);
  EXPECT_EQ(local.second_of_day, 5u);
  EXPECT_EQ(local.date, CivilDate::from_days_since_epoch(3'000'000'000LL));
}

TEST(CivilDate, AddingDaysCrossesMonthsYearsAndLeapDays) {
  struct Case {
    CivilDate from;
    std::int64_t n;
    CivilDate to;
  };
  const Case cases[] = {
      {{2024, 3, 1}, -1, {2024, 2, 29}},   {{2023, 3, 1}, -1, {2023, 2, 28}},
      {{2023, 12, 31}, 1, {2024, 1, 1}},   {{2024, 3, 1}, -29, {2024, 2, 1}},
      {{2000, 2, 28}, 1, {2000, 2, 29}},   {{1900, 2, 28}, 1, {1900, 3, 1}},
      {{1970, 1, 1}, -1, {1969, 12, 31}},  {{-1, 12, 31}, 1, {0, 1, 1}},
      {{2024, 1, 31}, 366, {2025, 1, 31}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.from.adding_days(c.n), c.to) << c.from.year << "-" << c.from.month;
  EXPECT_EQ((CivilDate{1970, 1, 1}.weekday()), 4);
  EXPECT_EQ((CivilDate{2024, 3, 5}.weekday()), 2);
  EXPECT_EQ((CivilDate{1969, 12, 28}.weekday()), 0);
}

TEST(DateTexts, TimesOfDayAndTheThreeDateForms) {
  const char* nnbsp = "\u202F";
  EXPECT_EQ(df::time_of_day(0), std::string("12:00") + nnbsp + "AM");
  EXPECT_EQ(df::time_of_day(43200), std::string("12:00") + nnbsp + "PM");
  EXPECT_EQ(df::time_of_day(3599), std::string("12:59") + nnbsp + "AM");
  EXPECT_EQ(df::time_of_day(46800), std::string("1:00") + nnbsp + "PM");
  const LocalTime t{{2024, 3, 5}, sec(15, 7, 42)};
  EXPECT_EQ(df::detail_date(t), std::string("Tuesday, March 5, 2024 at 3:07") + nnbsp + "PM");
  EXPECT_EQ(df::metadata_date(t), "Mar. 5, 3:07 PM");
  EXPECT_EQ(df::compact_detail_date(t), std::string("Mar 5, 2024 at 3:07") + nnbsp + "PM");
  EXPECT_EQ(df::metadata_date({{2024, 5, 9}, sec(9, 5)}), "May. 9, 9:05 AM");
}

TEST(RelativeTexts, PastAndFutureSpansInTheLargestUnit) {
  Zone zone("UTC");
  const std::int64_t now = utc(2024, 3, 5, 15, 7, 30);
  struct Case {
    std::int64_t event, now;
    const char* text;
    const char* named;
  };
  const Case cases[] = {
      {utc(2024, 3, 5, 15, 6, 31), now, "59 seconds ago", "59 seconds ago"},
      {utc(2024, 3, 5, 15, 6, 30), now, "1 minute ago", "1 minute ago"},
      {utc(2024, 3, 4, 16), now, "23 hours ago", "23 hours ago"},
      {utc(2024, 3, 4, 15, 7, 30), now, "1 day ago", "yesterday"},
      {utc(2024, 2, 26, 15, 7, 30), now, "1 week ago", "last week"},
      {utc(2024, 2, 5, 15, 7, 30), now, "1 month ago", "last month"},
      {utc(2023, 1, 5, 15, 7, 30), now, "1 year ago", "last year"},
      {utc(2024, 3, 8, 15, 7, 30), now, "in 3 days", "in 3 days"},
      {now, now, "in 0 seconds", "now"},
      {now - 1, now, "1 second ago", "1 second ago"},
      {now + 7 * 86400, now, "in 1 week", "in 1 week"},
      {now + 86400, now, "in 1 day", "in 1 day"},
      {now - 90, now, "1 minute ago", "1 minute ago"},
      // The day limited to February's length.
      {utc(2023, 1, 31, 10), utc(2023, 2, 28, 10), "1 month ago", "last month"},
      {utc(2023, 1, 31, 10), utc(2023, 2, 28, 9, 59, 59), "3 weeks ago", "3 weeks ago"},
      // A calendar month of 29 days.
      {utc(2024, 2, 1, 12), utc(2024, 3, 1, 12), "1 month ago", "last month"},
      {utc(2022, 4, 5, 12), utc(2024, 3, 5, 12), "1 year ago", "last year"},
      {utc(2022, 3, 5, 12), utc(2024, 3, 5, 12), "2 years ago", "2 years ago"},
      // 29 February to the next year's 28th is a whole year on the calendar.
      {utc(2024, 2, 29, 8), utc(2025, 2, 28, 8), "1 year ago", "last year"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(df::relative(c.event, c.now), c.text) << c.event << " " << c.now;
    EXPECT_EQ(df::relative_named(c.event, c.now), c.named) << c.event << " " << c.now;
  }
}

TEST(RelativeTexts, ElapsedTimeAcrossAClockChangeIsTheRealTime) {
  Zone zone("America/New_York");
  // Spring forward: 01:30 EST to 03:30 EDT is one hour.
  EXPECT_EQ(df::relative(utc(2024, 3, 10, 6, 30), utc(2024, 3, 10, 7, 30)), "1 hour ago");
  // Fall back: 01:30 EDT to 01:30 EST is an hour, not "now".
  EXPECT_EQ(df::relative_named(utc(2024, 11, 3, 5, 30), utc(2024, 11, 3, 6, 30)), "1 hour ago");
  EXPECT_EQ(df::relative(utc(2024, 11, 3, 6, 30), utc(2024, 11, 3, 5, 50)), "in 40 minutes");
  // A whole local month across the change, though an hour short of it in UTC.
  EXPECT_EQ(df::relative(utc(2024, 2, 10, 17), utc(2024, 3, 10, 16)), "1 month ago");
  // A day that is 23 hours long on the wall clock is still 23 hours.
  EXPECT_EQ(df::relative(utc(2024, 3, 9, 17), utc(2024, 3, 10, 16)), "23 hours ago");
}

TEST(DateFilter, RangesReachBackFromTodayAndHaveNoUpperBound) {
  using filters::DateFilter;
  using filters::includes;
  const CivilDate today{2024, 3, 1};
  struct Case {
    DateFilter f;
    CivilDate date;
    bool in;
  };
  const Case cases[] = {
      {DateFilter::AnyTime, {1999, 1, 1}, true},      {DateFilter::Today, {2024, 3, 1}, true},
      {DateFilter::Today, {2024, 2, 29}, false},      {DateFilter::Today, {2024, 3, 2}, false},
      {DateFilter::Last7Days, {2024, 2, 23}, true},   {DateFilter::Last7Days, {2024, 2, 22}, false},
      {DateFilter::Last7Days, {2024, 3, 9}, true},    {DateFilter::Last30Days, {2024, 1, 31}, true},
      {DateFilter::Last30Days, {2024, 1, 30}, false}, {DateFilter::Last30Days, {2025, 1, 1}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(includes(c.f, c.date, today), c.in)
        << filters::label(c.f) << " " << c.date.month << "/" << c.date.day;
}

}  // namespace
}  // namespace tavrin::features::kit
