#pragma once
// The Stats page's parts, built afresh on every render.

#include <memory>
#include <optional>
#include <string>

#include "interface/app/state.h"
#include "interface/features/kit/stats/laid_out_width.h"
#include "interface/features/stats/snapshot.h"
#include "interface/framework/element.h"

namespace tavrin::features::stats {

struct StatsHeroPlate {
  std::shared_ptr<const StatsSnapshot> snapshot;
  LaidOutWidth width;
  double phase = 0;
  bool animate = false;
  // Whether the activity card fits beside the text at the width measured last frame.
  bool card_fits(framework::Window& window) const;
  framework::AnyElement render(framework::Window& window, framework::App& app) const;
};

// The 35-day card; hover keeps the day's index under "stats-activity-hover".
framework::AnyElement hero_activity(const StatsSnapshot& snapshot, framework::Window& window);

// One row when `single_row`, else the first three metrics above the rest.
framework::AnyElement metric_strip(const StatsSnapshot& snapshot, bool single_row, framework::App& app);
// Whether all metrics fit on one row of `width`.
bool metrics_fit(const StatsSnapshot& snapshot, std::optional<float> width, framework::Window& window);

// Rows with a desktop entry show the application's icon, looked up through the core.
framework::AnyElement top_apps(const StatsSnapshot& snapshot, const framework::Entity<state::AppState>& state,
                               framework::Window& window, framework::App& app);

framework::AnyElement stats_empty_state(framework::App& app);

}  // namespace tavrin::features::stats
