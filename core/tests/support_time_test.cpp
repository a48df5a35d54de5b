/*
 * Tests conversion between UtcTime, a nanosecond count in UTC, and two text forms: the database's,
 * with a space and +00:00, and RFC 3339, with T and Z. Writing gives one fixed shape, while
 * reading accepts several and returns nullopt for the rest, including times the type can't hold.
 * Tables pair each text with its expected time.
 */
#include <gtest/gtest.h>

#include "core/support/time.h"

namespace tavrin_core::support {
namespace {

using namespace std::chrono;

// Builds a time from calendar parts taken as UTC; ns is the whole fraction of the second, so 789
// ms is passed as 789'000'000.
UtcTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, long long ns = 0) {
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

TEST(DbTime, Format) {
  struct Case {
    UtcTime time;
    const char* text;
  } cases[] = {
      {at(2024, 5, 1, 12, 34, 56, 789'000'000), "2024-05-01 12:34:56.789+00:00"},
      {at(2024, 5, 1, 12, 34, 56), "2024-05-01 12:34:56+00:00"},
      {at(2024, 5, 1, 12, 34, 56, 1'000), "2024-05-01 12:34:56.000001+00:00"},
      {at(2024, 5, 1, 12, 34, 56, 120'000), "2024-05-01 12:34:56.000120+00:00"},
      {at(2024, 5, 1, 12, 34, 56, 1), "2024-05-01 12:34:56.000000001+00:00"},
      {at(1999, 12, 31, 23, 59, 59, 999'999'999), "1999-12-31 23:59:59.999999999+00:00"},
      {at(1969, 7, 20, 20, 17, 40), "1969-07-20 20:17:40+00:00"},
  };
  // The fraction takes 0, 3, 6 or 9 digits, the fewest that lose nothing: 120'000 ns becomes
  // .000120 and 1 ns needs all nine. Reading the text back must give the same time.
  for (const auto& c : cases) {
    EXPECT_EQ(format_db_time(c.time), c.text);
    EXPECT_EQ(parse_db_time(c.text), c.time) << c.text;
  }
}

TEST(DbTime, ReadsOtherShapes) {
  auto expected = at(2024, 5, 1, 12, 34, 56, 789'000'000);
  struct Case {
    const char* text;
    std::optional<UtcTime> time;
  } cases[] = {
      {"2024-05-01T12:34:56.789+00:00", expected},
      {"2024-05-01 12:34:56.789", expected},
      {"2024-05-01T12:34:56.789", expected},
      {"2024-05-01 14:34:56.789+02:00", expected},
      {"2024-05-01 07:04:56.789-05:30", expected},
      {"2024-05-01 12:34:56.789Z", expected},
      {"2024-05-01 12:34:56.78900000000+00:00", expected},
      {"2024-05-01 12:34:56.7+00:00", at(2024, 5, 1, 12, 34, 56, 700'000'000)},
      {"2024-05-02 00:30:00+02:00", at(2024, 5, 1, 22, 30, 0)},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
      {"2024-05-01", std::nullopt},
      {"2024-05-01 12:34", std::nullopt},
      {"2024-13-01 12:34:56", std::nullopt},
      {"2024-02-30 12:34:56", std::nullopt},
      {"2024-05-01 24:00:00", std::nullopt},
      {"2024-05-01 12:34:56.", std::nullopt},
      {"2024-05-01 12:34:56+0200", std::nullopt},
      {"2024-05-01 12:34:56 +00:00", std::nullopt},
      {"2024-05-01_12:34:56", std::nullopt},
  };
  // An offset is subtracted to reach UTC, so 14:34 at +02:00 and 07:04 at -05:30 are both 12:34,
  // and 00:30 at +02:00 falls on the day before. No offset means UTC. Missing seconds, hour 24, 30
  // February, a bare point and an offset without a colon are refused.
  for (const auto& c : cases) EXPECT_EQ(parse_db_time(c.text), c.time) << c.text;
}

// Stored texts can be compared as strings because fractions are padded: 5 ms is .005 and 40 ms is
// .040, whereas unpadded .5 would sort after .40.
TEST(DbTime, TextOrderIsTimeOrder) {
  auto a = format_db_time(at(2024, 5, 1, 12, 0, 0, 5'000'000));
  auto b = format_db_time(at(2024, 5, 1, 12, 0, 0, 40'000'000));
  auto c = format_db_time(at(2024, 5, 1, 12, 0, 1));
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

TEST(Rfc3339, FormatAndParse) {
  EXPECT_EQ(format_rfc3339(at(2025, 3, 4, 5, 6, 7, 250'000'000)), "2025-03-04T05:06:07.250Z");
  EXPECT_EQ(format_rfc3339(at(2025, 3, 4, 5, 6, 7)), "2025-03-04T05:06:07Z");
  EXPECT_EQ(format_rfc3339(at(2025, 3, 4, 5, 6, 7, 123'456'000)), "2025-03-04T05:06:07.123456Z");

  struct Case {
    const char* text;
    std::optional<UtcTime> time;
  } cases[] = {
      {"2025-03-04T05:06:07Z", at(2025, 3, 4, 5, 6, 7)},
      {"2025-03-04t05:06:07z", at(2025, 3, 4, 5, 6, 7)},
      {"2025-03-04T07:06:07+02:00", at(2025, 3, 4, 5, 6, 7)},
      {"2025-03-04T00:06:07-05:00", at(2025, 3, 4, 5, 6, 7)},
      {"2025-03-04T05:06:07.250Z", at(2025, 3, 4, 5, 6, 7, 250'000'000)},
      {"2025-03-04T05:06:07", std::nullopt},
      {"2025-03-04 05:06:07Z", std::nullopt},
      {"2025-03-04T05:06:07+25:00", std::nullopt},
      {"not a date", std::nullopt},
  };
  // Stricter than the database reader: the T and an offset are required, though t and z may be
  // lower case. An offset of 25 hours is refused.
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.time) << c.text;
}

TEST(DbTime, TimesOutsideTheHeldRangeAreErrors) {
  const UtcTime latest = UtcTime::max();
  const UtcTime earliest = UtcTime::min();
  EXPECT_EQ(format_db_time(latest), "2262-04-11 23:47:16.854775807+00:00");
  EXPECT_EQ(format_db_time(earliest), "1677-09-21 00:12:43.145224192+00:00");
  struct Case {
    const char* text;
    std::optional<UtcTime> time;
  } cases[] = {
      {"2262-04-11 23:47:16.854775807+00:00", latest},
      {"1677-09-21 00:12:43.145224192+00:00", earliest},
      {"2262-04-11 23:47:16.854775808+00:00", std::nullopt},
      {"1677-09-21 00:12:43.145224191+00:00", std::nullopt},
      {"2262-04-12 01:47:16+02:00", latest - nanoseconds{854'775'807}},
      {"2262-04-11 23:47:17+00:00", std::nullopt},
      {"3000-01-01 00:00:00", std::nullopt},
      {"9999-12-31 23:59:59-23:59", std::nullopt},
      {"0000-01-01 00:00:00", std::nullopt},
      {"1600-01-01 00:00:00", std::nullopt},
  };
  // One nanosecond past either end is refused. The offset is applied before the range check:
  // 01:47:16 on 12 April lies too late as written, but +02:00 brings it back to 23:47:16 the day
  // before. At the lower end the whole second 00:12:43 is itself out of range, so a nanosecond sum
  // would overflow before the fraction was added.
  for (const auto& c : cases) EXPECT_EQ(parse_db_time(c.text), c.time) << c.text;
  EXPECT_EQ(parse_rfc3339("3000-01-01T00:00:00Z"), std::nullopt);
  // The RFC 3339 reader keeps the same limits, down to the last nanosecond.
  EXPECT_EQ(parse_rfc3339("2262-04-11T23:47:16.854775807Z"), latest);
}

}  // namespace
}  // namespace tavrin_core::support
