#pragma once
// The Stats page: all-time words and time saved with the 35-day card, the
// word activity chart, five headline metrics and the top applications.

#include "interface/app/state.h"
#include "interface/features/kit/page_event.h"
#include "interface/features/kit/stats/cached.h"
#include "interface/features/kit/stats/change_key.h"
#include "interface/features/kit/stats/laid_out_width.h"
#include "interface/features/stats/snapshot.h"
#include "interface/framework/app.h"
#include "interface/framework/window.h"

namespace tavrin::features::stats {

class StatsPage {
 public:
  static framework::Entity<StatsPage> create(const framework::Entity<state::AppState>& app_state,
                                             framework::Window& window, framework::App& app);
  framework::AnyElement render(framework::Window& window, framework::Context<StatsPage>& cx);

  framework::Entity<state::AppState> app_state;
  framework::Subscription observation;
  TranscriptionsChangeKeyMemo change_key;
  Cached<TranscriptionsChangeKey, StatsSnapshot> cache;
  TimeRange range = TimeRange::Month;
  double phase = 0;
  bool animating = false;  // the terrain moved at the last render
  framework::Instant started;
  LaidOutWidth content_width;
};

}  // namespace tavrin::features::stats
