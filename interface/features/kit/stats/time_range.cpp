/*
 * Names a chart point by stepping back from today in days or months.
 */
#include "interface/features/kit/stats/time_range.h"

#include "interface/features/kit/stats/format.h"

namespace tavrin::features::stats {

std::string_view label(TimeRange range, const kit::CivilDate& today, std::int64_t offset) {
  if (range == TimeRange::Month) {
    // Counts months from 0: February 2024 less 3 is 24286, remainder 10, "Nov".
    std::int64_t m = (today.year * 12 + today.month - 1 - offset) % 12;
    if (m < 0) m += 12;
    return month_abbreviation(static_cast<std::uint32_t>(m + 1));
  }
  return weekday_abbreviation(today.adding_days(-offset).weekday());
}

}  // namespace tavrin::features::stats
