/*
 * Builds the Stats page and redraws it when the application state changes. Each render reads the
 * state, obtains a snapshot through the cache and lays the sections out from it top to bottom, or
 * shows the empty state when nothing has been completed. The chosen range, the animation phase and
 * the measured width live on the page, because the elements themselves are rebuilt every time.
 */
#include "interface/features/stats/stats_page.h"

#include <chrono>
#include <cmath>

#include "interface/features/kit/local_time.h"
#include "interface/features/kit/stats/badges.h"
#include "interface/features/kit/stats/dot_terrain.h"
#include "interface/features/kit/stats/words_chart.h"
#include "interface/features/stats/page_sections.h"
#include "interface/ui/segmented_control.h"
#include "interface/ui/surfaces.h"

namespace tavrin::features::stats {

using framework::px;

framework::Entity<StatsPage> StatsPage::create(const framework::Entity<state::AppState>& app_state,
                                               framework::Window&, framework::App& app) {
  auto page = app.new_entity<StatsPage>();
  page.update(app, [&](StatsPage& p, framework::Context<StatsPage>& cx) {
    p.app_state = app_state;
    // The observer holds the page weakly, so the subscription stored on the page does not keep its
    // own owner alive.
    p.observation = app.observe(app_state, [weak = cx.weak_entity()](framework::App& a) {
      weak.update(a, [](StatsPage&, framework::Context<StatsPage>& c) { c.notify(); });
    });
    p.started = app.now();
  });
  return page;
}

framework::AnyElement StatsPage::render(framework::Window& window, framework::Context<StatsPage>& cx) {
  framework::App& app = cx.app();
  const kit::CivilDate today = kit::LocalTime::from_unix(kit::unix_now(app)).date;
  // Motion is asked for only while the window is active and visible and reduced motion is off.
  const bool animate = advance_phase(phase, animating, started, app.now(),
                                     !app.reduced_motion() && window.is_active() && window.is_visible());
  const auto& s = app_state.read(app);
  // The key includes today as well as the list's generation, because the 35-day card and the week
  // and month series move at midnight even when the list has not changed.
  auto snapshot = cache.get(change_key.get(s.transcriptions, s.transcriptions_generation, today),
                            [&] { return StatsSnapshot::create(s.transcriptions, today); });
  auto column = framework::div().w_full();  // a block: its sections keep their heights
  // The count covers completed items, so a list holding only unfinished or failed ones also gets
  // the empty state.
  if (snapshot->transcription_count == 0) {
    column.add_child(stats_empty_state(app));
    return card_page("stats-page", std::move(column), window, app);
  }
  auto control = ui::SegmentedControl<TimeRange>(
      "word-activity-range", {{TimeRange::Week, "Week"}, {TimeRange::Month, "Month"}}, range,
      [weak = cx.weak_entity()](const TimeRange& r, framework::Window&, framework::App& a) {
        // A click changes only the range and asks for a redraw; both series are already in the
        // snapshot, so nothing is recounted.
        weak.update(a, [&](StatsPage& p, framework::Context<StatsPage>& c) {
          p.range = r;
          c.notify();
        });
      });
  column.add_child(StatsHeroPlate{snapshot, content_width, phase, animate}.render(window, app));
  column.add_child(ui::hairline(app));
  column.add_child(StatsSectionHeader{
      "Word activity",
      framework::AnyElement(framework::div().w(px(140)).flex_shrink_0().child(std::move(control)))}
                       .render(app));
  column.add_child(framework::div().p_x(px(24)).pb(px(20)).child(
      framework::div().h(px(220)).flex_col().justify_center().child(
          WordsChart{range == TimeRange::Month ? snapshot->month : snapshot->week, "word-activity-chart",
                     range, !s.settings_open}
              .render(window, app))));
  column.add_child(ui::hairline(app));
  // The row choice uses the width held by content_width. While that is empty, metrics_fit answers
  // true and the strip is drawn as one row.
  column.add_child(metric_strip(*snapshot, metrics_fit(*snapshot, content_width.get(), window), app));
  column.add_child(ui::hairline(app));
  column.add_child(top_apps(*snapshot, app_state, window, app));
  return card_page("stats-page", std::move(column), window, app);
}

}  // namespace tavrin::features::stats
