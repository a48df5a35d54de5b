#pragma once
// The all-time usage record the Stats page draws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"
#include "interface/features/kit/local_time.h"
#include "interface/features/kit/stats/word_count_points.h"

namespace tavrin::features::stats {

struct StatsMetric {
  std::string value;
  std::string_view label;
  friend bool operator==(const StatsMetric&, const StatsMetric&) = default;
};

struct TopApp {
  std::string name;
  std::optional<std::string> path;
  std::uint64_t words = 0;
  std::uint64_t count = 0;
  friend bool operator==(const TopApp&, const TopApp&) = default;
};

struct ActivityDay {
  kit::CivilDate date;
  std::uint64_t words = 0;
  bool is_today = false;
  friend bool operator==(const ActivityDay&, const ActivityDay&) = default;
};

struct StatsSnapshot {
  static constexpr int kActivityDays = 35;
  static constexpr std::size_t kTopApps = 5;

  std::string time_saved;
  std::vector<StatsMetric> metrics;   // five, in display order
  std::vector<TopApp> top_apps;       // at most five, most words first
  std::vector<ActivityDay> activity;  // 35 days, oldest first, the last today
  std::vector<WordCountPoint> week;
  std::vector<WordCountPoint> month;
  std::uint64_t transcription_count = 0;
  std::uint64_t total_words = 0;

  // Over the completed transcriptions only, in list order (newest first).
  static StatsSnapshot create(const std::vector<tavrin_core::models::TranscriptionListItem>& list,
                              const kit::CivilDate& today);
};

// "{h}h" from one hour on, else "{m}m".
std::string time_saved_text(double seconds);

}  // namespace tavrin::features::stats
