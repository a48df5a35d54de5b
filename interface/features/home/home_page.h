#pragma once
// The Home page: greeting and recent activity on the hero plate, usage of the
// week or the year, the most used prompts and the latest transcriptions.

#include <memory>

#include "interface/app/state.h"
#include "interface/features/kit/page_event.h"
#include "interface/features/kit/stats/activity_grid.h"
#include "interface/features/kit/stats/cached.h"
#include "interface/features/kit/stats/change_key.h"
#include "interface/features/kit/stats/laid_out_width.h"
#include "interface/features/kit/stats/usage_summary.h"
#include "interface/framework/app.h"
#include "interface/framework/window.h"

namespace tavrin::features::home {

class HomePage {
 public:
  static framework::Entity<HomePage> create(const framework::Entity<state::AppState>& app_state,
                                            framework::Window& window, framework::App& app);
  framework::AnyElement render(framework::Window& window, framework::Context<HomePage>& cx);

  // "morning" (5 to 11 h), "afternoon" (12 to 16 h) or "evening".
  static const char* time_of_day(std::uint32_t second_of_day);

  framework::Entity<state::AppState> app_state;
  framework::Subscription observations;
  stats::TranscriptionsChangeKeyMemo change_key;
  stats::Cached<stats::TranscriptionsChangeKey, stats::ActivityGrid> activity_cache;
  stats::Cached<std::pair<stats::TranscriptionsChangeKey, stats::TimeRange>, stats::UsageSummary> usage_cache;
  stats::TimeRange range = stats::TimeRange::Week;
  framework::Instant created_at;
  double phase = 0;
  bool animating = false;  // the terrain moved at the last render
  stats::LaidOutWidth laid_out_width;
  framework::Task<> tick;
};

// Re-renders the page just after every whole minute of the wall clock, until the page is gone.
framework::Task<> tick_every_minute(framework::WeakEntity<HomePage> page, framework::App& app);

}  // namespace tavrin::features::home
