/*
 * Filters completed transcriptions by local date and sums their words into totals and chart
 * points.
 */
#include "interface/features/kit/stats/usage_summary.h"

#include "interface/features/kit/stats/words.h"

namespace tavrin::features::stats {

kit::CivilDate local_date(tavrin_core::support::UtcTime time) {
  return kit::LocalTime::from_unix(kit::unix_seconds_of(time)).date;
}

UsageSummary UsageSummary::create(const std::vector<tavrin_core::models::TranscriptionListItem>& list,
                                  TimeRange range, const kit::CivilDate& today) {
  kit::CivilDate first = today.adding_days(-6);
  if (range == TimeRange::Month) {
    const std::int64_t index = today.year * 12 + (today.month - 1) - 11;
    // Rounds down, also below year 0. In March 2024 index is 24279, so y is 2023 and the first day
    // 1 April 2023.
    const std::int64_t y = index >= 0 ? index / 12 : -((-index + 11) / 12);
    first = {y, static_cast<std::uint32_t>(index - y * 12 + 1), 1};
  }
  UsageSummary s;
  PointsBuilder points(range, today);
  for (const auto& t : list) {
    if (t.status != "completed") continue;
    const kit::CivilDate date = local_date(t.createdAt);
    // Dates after today pass and count in the totals, while PointsBuilder drops them from the
    // points.
    if (date < first) continue;
    const std::uint64_t words = word_count(t.message);
    s.total_words += words;
    ++s.transcription_count;
    points.add(date, words);
  }
  // Whole-number division; the zero test covers an empty range.
  s.average_words = s.transcription_count == 0 ? 0 : s.total_words / s.transcription_count;
  s.points = std::move(points).take();
  return s;
}

}  // namespace tavrin::features::stats
