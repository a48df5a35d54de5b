#pragma once
// The points of the usage charts: words per day of the week or per month.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "interface/features/kit/stats/time_range.h"

namespace tavrin::features::stats {

struct WordCountPoint {
  std::string_view label;  // a static three-letter name
  std::uint64_t words = 0;
  friend bool operator==(const WordCountPoint&, const WordCountPoint&) = default;
};

// One point per day or month of the range, oldest first; items outside the
// range fall in no point.
std::vector<WordCountPoint> word_count_points(
    TimeRange range, const kit::CivilDate& today,
    const std::vector<std::pair<kit::CivilDate, std::uint64_t>>& items);

// The same, one item at a time.
class PointsBuilder {
 public:
  PointsBuilder(TimeRange range, const kit::CivilDate& today);
  void add(const kit::CivilDate& date, std::uint64_t words);
  std::vector<WordCountPoint> take() && { return std::move(points_); }

 private:
  TimeRange range_;
  kit::CivilDate today_;
  std::int64_t today_days_;
  std::vector<WordCountPoint> points_;
};

}  // namespace tavrin::features::stats
