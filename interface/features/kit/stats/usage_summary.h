#pragma once
// The usage of the last week or the last twelve months.

#include <cstdint>
#include <vector>

#include "core/models.h"
#include "interface/features/kit/stats/word_count_points.h"

namespace tavrin::features::stats {

struct UsageSummary {
  std::vector<WordCountPoint> points;
  std::uint64_t total_words = 0;
  std::uint64_t transcription_count = 0;
  std::uint64_t average_words = 0;

  // Completed transcriptions from the range's first day on (later days included).
  static UsageSummary create(const std::vector<tavrin_core::models::TranscriptionListItem>& list,
                             TimeRange range, const kit::CivilDate& today);
  friend bool operator==(const UsageSummary&, const UsageSummary&) = default;
};

// The local date of a stored time (whole seconds).
kit::CivilDate local_date(tavrin_core::support::UtcTime time);

}  // namespace tavrin::features::stats
