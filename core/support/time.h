#pragma once
// UTC times: the stored text form "%F %T%.f%:z" and RFC 3339.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin_core::support {

// A calendar date and time in UTC with nanosecond precision.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

UtcTime now_utc();

// "2024-05-01 12:34:56.789+00:00": the fraction has 3, 6 or 9 digits, the
// fewest that hold it exactly, and is left out when zero.
std::string format_db_time(UtcTime time);

// Reads the stored form back. Also accepts "T" in place of the space, any
// number of fraction digits, and another offset ("Z" or "+hh:mm", converted
// to UTC) or none (taken as UTC). Anything else gives nothing, also a time
// outside what UtcTime holds (before 1677-09-21 or after 2262-04-11).
std::optional<UtcTime> parse_db_time(std::string_view text);

// "2025-03-04T05:06:07.250Z": fraction as in format_db_time, suffix "Z".
std::string format_rfc3339(UtcTime time);

// RFC 3339 date-time with any offset ("Z" or "+hh:mm"), converted to UTC.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

}  // namespace tavrin_core::support
