#pragma once
// The English date and relative-time texts of stored records.

#include <cstdint>
#include <string>

#include "interface/features/kit/local_time.h"

namespace tavrin::features::kit::date_format {

// "3 minutes ago", "in 2 days", "in 0 seconds": whole months and years are
// counted on the local calendar; shorter spans are the time elapsed between
// the two UTC instants (Unix seconds), so a change of clocks never shifts them.
std::string relative(std::int64_t event, std::int64_t now);
// relative, with "yesterday", "last week", "last month", "last year" and "now".
std::string relative_named(std::int64_t event, std::int64_t now);
// "Tuesday, March 5, 2024 at 3:07 PM" (a narrow no-break space before PM).
std::string detail_date(const LocalTime& time);
// "Mar. 5, 3:07 PM".
std::string metadata_date(const LocalTime& time);
// "Mar 5, 2024 at 3:07 PM" (a narrow no-break space before PM).
std::string compact_detail_date(const LocalTime& time);

// "3:07 PM" with U+202F before the half-day.
std::string time_of_day(std::uint32_t second_of_day);
// "Jan" .. "Dec" and "January" .. "December" for months 1..12.
const char* short_month_name(std::uint32_t month);
const char* month_name(std::uint32_t month);
// "Sunday" .. "Saturday" for 0..6.
const char* weekday_name(int weekday);

}  // namespace tavrin::features::kit::date_format
