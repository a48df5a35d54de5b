/*
 * Sums words per local day and lays them out as week columns that end with the current week. The
 * sums come first because each day's level depends on the busiest day, which is known only after
 * the whole list is read.
 */
#include "interface/features/kit/stats/activity_grid.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "interface/features/kit/stats/format.h"
#include "interface/features/kit/stats/usage_summary.h"
#include "interface/features/kit/stats/words.h"

namespace tavrin::features::stats {

// Any words at all give at least level 1. Against a maximum of 1000, 250 words give 1, 251 give 2
// and 1000 give 4.
std::uint8_t activity_level(std::uint64_t words, std::uint64_t max) {
  if (words == 0) return 0;
  const double level =
      std::ceil(static_cast<double>(words) / static_cast<double>(std::max<std::uint64_t>(max, 1)) * 4);
  return static_cast<std::uint8_t>(std::clamp(level, 1.0, 4.0));
}

ActivityGrid ActivityGrid::create(const std::vector<tavrin_core::models::TranscriptionListItem>& list,
                                  const kit::CivilDate& today, int first_weekday) {
  const int w = today.weekday();
  // Adding 7 keeps the remainder non-negative: on a Sunday (0) with weeks starting on Monday (1),
  // it steps back 6 days.
  const kit::CivilDate week_start = today.adding_days(-((w - first_weekday + 7) % 7));
  const kit::CivilDate first = week_start.adding_days(-7 * (kWeeks - 1));
  std::unordered_map<kit::CivilDate, std::uint64_t> per_day;
  for (const auto& t : list) {
    if (t.status == "error") continue;
    const kit::CivilDate date = local_date(t.createdAt);
    if (date < first) continue;
    per_day[date] += word_count(t.message);
  }
  ActivityGrid grid;
  std::uint64_t max = 0;
  for (const auto& [date, words] : per_day) {
    max = std::max(max, words);
    grid.total_words += words;
  }
  if (max == 0) max = 1;
  grid.weeks.resize(kWeeks);
  for (int c = 0; c < kWeeks; ++c)
    for (int r = 0; r < 7; ++r) {
      const kit::CivilDate date = first.adding_days(7 * c + r);
      // The later days of the current week stay empty optionals, which differs from a past day
      // with 0 words.
      if (today < date) continue;
      const auto found = per_day.find(date);
      const std::uint64_t words = found == per_day.end() ? 0 : found->second;
      grid.weeks[c][r] =
          ActivityGridDay{day_label(date, words), date, words, activity_level(words, max), date == today};
    }
  return grid;
}

std::string ActivityGrid::summary() const {
  return fmt::format("{} {} in {} weeks", grouped(total_words), total_words == 1 ? "word" : "words",
                     weeks.size());
}

}  // namespace tavrin::features::stats
