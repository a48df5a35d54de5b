#pragma once
// Number and date texts of the dashboards: fixed English, no locale.

#include <cstdint>
#include <string>
#include <string_view>

#include "interface/features/kit/local_time.h"

namespace tavrin::features::stats {

// 1234567 gives "1,234,567".
std::string grouped(std::uint64_t count);
// "Mar 4 · 1,250 words"; "word" for exactly one.
std::string day_label(const kit::CivilDate& date, std::uint64_t words);
// "Jan" to "Dec" for months 1 to 12.
std::string_view month_abbreviation(std::uint32_t month);
// "Sun" to "Sat" for weekdays 0 to 6.
std::string_view weekday_abbreviation(int weekday);

}  // namespace tavrin::features::stats
