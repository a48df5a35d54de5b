/*
 * Turns counts and dates into short English texts for the dashboards. day_label joins the month
 * name, the day and the grouped count, while the name lookups stand on their own for other
 * callers.
 */
#include "interface/features/kit/stats/format.h"

#include <fmt/format.h>

#include <array>

namespace tavrin::features::stats {

namespace {
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
}  // namespace

std::string grouped(std::uint64_t count) {
  const std::string digits = std::to_string(count);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits left are a multiple of three: 1234567 gets one with 6
    // and one with 3 left. The i > 0 test keeps 123456 from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string day_label(const kit::CivilDate& date, std::uint64_t words) {
  return fmt::format("{} {} · {} {}", month_abbreviation(date.month), date.day, grouped(words),
                     words == 1 ? "word" : "words");
}

std::string_view month_abbreviation(std::uint32_t month) {
  // Months are 1-based and the table 0-based; a month outside 1 to 12 gives an empty view.
  return month >= 1 && month <= 12 ? kMonths[month - 1] : std::string_view{};
}

std::string_view weekday_abbreviation(int weekday) {
  return weekday >= 0 && weekday <= 6 ? kWeekdays[static_cast<std::size_t>(weekday)] : std::string_view{};
}

}  // namespace tavrin::features::stats
