#pragma once
// The 18-week grid of words per local day.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/models.h"
#include "interface/features/kit/local_time.h"

namespace tavrin::features::stats {

struct ActivityGridDay {
  std::string label;  // "Mar 4 · 1,250 words"
  kit::CivilDate date;
  std::uint64_t words = 0;
  std::uint8_t level = 0;  // 0 to 4
  bool is_today = false;
  friend bool operator==(const ActivityGridDay&, const ActivityGridDay&) = default;
};

struct ActivityGrid {
  static constexpr int kWeeks = 18;
  // Oldest week first; one optional day per weekday from the first weekday;
  // days after today are absent.
  std::vector<std::array<std::optional<ActivityGridDay>, 7>> weeks;
  std::uint64_t total_words = 0;

  // Every transcription but failed ones, from the grid's first day on.
  static ActivityGrid create(const std::vector<tavrin_core::models::TranscriptionListItem>& list,
                             const kit::CivilDate& today, int first_weekday);
  // "12,480 words in 18 weeks".
  std::string summary() const;
};

// The intensity of a day's words against the busiest day's (max ≥ 1).
std::uint8_t activity_level(std::uint64_t words, std::uint64_t max);

}  // namespace tavrin::features::stats
