/*
 * Lays out one labelled, zeroed point per day or month, then adds each item's words to the point
 * its age selects.
 */
#include "interface/features/kit/stats/word_count_points.h"

namespace tavrin::features::stats {

PointsBuilder::PointsBuilder(TimeRange range, const kit::CivilDate& today)
    : range_(range), today_(today), today_days_(today.days_since_epoch()) {
  const auto n = static_cast<std::int64_t>(point_count(range));
  points_.reserve(static_cast<std::size_t>(n));
  // The offset falls from n - 1 to 0, so the oldest label comes first and today's last.
  for (std::int64_t k = 0; k < n; ++k) points_.push_back({label(range, today, n - 1 - k), 0});
}

void PointsBuilder::add(const kit::CivilDate& date, std::uint64_t words) {
  const auto n = static_cast<std::int64_t>(points_.size());
  // Age in whole days or calendar months; the day of the month plays no part in the latter.
  const std::int64_t a = range_ == TimeRange::Week
                             ? today_days_ - date.days_since_epoch()
                             : (today_.year - date.year) * 12 + static_cast<std::int64_t>(today_.month) -
                                   static_cast<std::int64_t>(date.month);
  // In a week, age 0 lands in index 6 and age 6 in index 0.
  if (a >= 0 && a < n) points_[static_cast<std::size_t>(n - 1 - a)].words += words;
}

std::vector<WordCountPoint> word_count_points(
    TimeRange range, const kit::CivilDate& today,
    const std::vector<std::pair<kit::CivilDate, std::uint64_t>>& items) {
  PointsBuilder builder(range, today);
  for (const auto& [date, words] : items) builder.add(date, words);
  return std::move(builder).take();
}

}  // namespace tavrin::features::stats
