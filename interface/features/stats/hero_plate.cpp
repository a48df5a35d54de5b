// The Stats page's hero plate: all-time words, time saved and the 35-day card.

#include <fmt/format.h>

#include <algorithm>

#include "interface/features/kit/stats/activity_grid.h"
#include "interface/features/kit/stats/activity_grid_geometry.h"
#include "interface/features/kit/stats/badges.h"
#include "interface/features/kit/stats/format.h"
#include "interface/features/kit/stats/headline.h"
#include "interface/features/kit/stats/plate_backdrop.h"
#include "interface/features/kit/stats/text.h"
#include "interface/features/stats/page_sections.h"
#include "interface/framework/window.h"
#include "interface/ui/tracked_text.h"

namespace tavrin::features::stats {

using framework::px;

namespace {

// Both the width check and the render build the headline here, so the measured text is the drawn
// one.
Headline headline(const StatsSnapshot& s) {
  return Headline("stats-headline", 40)
      .tabular()
      .plain(grouped(s.total_words) + " ")
      .accent(s.total_words == 1 ? "word" : "words")
      .plain(".");
}

std::string subtitle(const StatsSnapshot& s) {
  return fmt::format("About {} you didn't spend typing.", s.time_saved);
}

using Hovered = std::optional<std::size_t>;

}  // namespace

// Decides whether the activity card has room beside the text. Until a width is known the answer is
// yes. The faces, sizes, weights and tracking measured here must match those set in render, or the
// decision is made for other text than the one drawn.
bool StatsHeroPlate::card_fits(framework::Window& window) const {
  const auto w = width.get();
  if (!w) return true;
  const float text = std::max({headline(*snapshot).measure(window).width,
                               text_width(window, "ALL TIME", ui::Face::Inter, 10.5f, 600, 1.4f),
                               text_width(window, subtitle(*snapshot), ui::Face::Inter, 13, 400, 0)});
  // The card is at least as wide as its grid, 115. The caption is measured in its resting form,
  // not as the label of a hovered day, so hovering does not change whether the card fits.
  const float card =
      std::max({text_width(window, "RECENT ACTIVITY", ui::Face::NotoSansMono, 9.5f, 500, 1.6f), 115.f,
                text_width(window, "Last 35 days", ui::Face::Inter, 11, 400, 0, tabular_digits())});
  // With a text column of 300 and a card of 115, the plate needs a width of 539.
  return *w >= text + card + 124;
}

// Builds the grid of days with its caption. The hovered index lives in window state under a key,
// so it outlasts a single render: a cell's handler changes it and refreshes, and the next render
// picks the caption from it.
framework::AnyElement hero_activity(const StatsSnapshot& s, framework::Window& window) {
  auto hovered = window.keyed_state<Hovered>("stats-activity-hover");
  std::uint64_t max = 0;
  for (const auto& d : s.activity) max = std::max(max, d.words);
  // Keeps the scale above zero when no day has words.
  if (max == 0) max = 1;
  std::string caption = "Last 35 days";
  // The index may come from an earlier render with more days, so it is checked against the current
  // list.
  if (*hovered && **hovered < s.activity.size())
    caption = day_label(s.activity[**hovered].date, s.activity[**hovered].words);
  // Seven cells of 13 with six gaps of 4 make exactly 115, so the row wraps after seven; an eighth
  // would need 132.
  auto cells = framework::div().w(px(115)).flex_row().flex_wrap().gap(px(4));
  for (std::size_t i = 0; i < s.activity.size(); ++i) {
    const auto& day = s.activity[i];
    auto cell = framework::div()
                    .id(framework::ElementId(static_cast<std::uint64_t>(i)))
                    .size(px(13))
                    .flex_shrink_0()
                    .rounded(px(3))
                    .bg(fill(activity_level(day.words, max)))
                    .on_hover([hovered, i](bool inside, framework::Window& w, framework::App&) {
                      // Leaving clears the index only while it is still this cell's. If the
                      // pointer goes from cell 3 to 4 and the enter comes first, the late leave of
                      // 3 keeps 4 hovered.
                      if (inside)
                        *hovered = i;
                      else if (*hovered == i)
                        *hovered = std::nullopt;
                      w.refresh();
                    });
    if (day.is_today) std::move(cell).border(1).border_color(framework::rgb(0xF6F1E7).opacity(0.8f));
    cells.add_child(std::move(cell));
  }
  return ActivityCard::create(std::move(cells), std::move(caption)).render();
}

framework::AnyElement StatsHeroPlate::render(framework::Window& window, framework::App&) const {
  ui::TrackedText all_time;
  all_time.id = "all-time";
  all_time.text = "ALL TIME";
  all_time.face = ui::Face::Inter;
  all_time.size = 10.5f;
  all_time.weight = 600;
  all_time.tracking = 1.4f;
  all_time.color = framework::white().opacity(0.5f);
  auto row = framework::div()
                 .relative_pos()
                 .flex_row()
                 .flex_grow()
                 .min_w(px(0))
                 .items_center()
                 .gap(px(24))
                 .child(framework::div()
                            .flex_col()
                            .flex_shrink_0()
                            .items_start()
                            .gap(px(10))
                            .child(std::move(all_time))
                            .child(headline(*snapshot))
                            .child(ui::Typography::typeface(framework::div(), ui::Face::Inter, 13, 400)
                                       .text_color(framework::white().opacity(0.62f))
                                       .whitespace_nowrap()
                                       .child(framework::text(subtitle(*snapshot)))))
                 .child(framework::div().flex_grow().min_w(px(0)));
  // Without room the card is left out and the text column, which does not shrink, stays whole. The
  // empty growing box before it takes up the spare width and pushes the card to the right end.
  if (card_fits(window)) row.add_child(hero_activity(*snapshot, window));
  return framework::div()
      .relative_pos()
      .w_full()
      .h(px(196))
      .flex_row()
      .items_center()
      .p_x(px(24))
      .child(plate_backdrop(phase, animate))
      .child(width.tracker())
      .child(plate_overlay().child(std::move(row)));
}

}  // namespace tavrin::features::stats
