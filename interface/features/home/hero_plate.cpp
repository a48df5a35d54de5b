// The Home page's hero plate: the greeting with the shortcut hint, and the
// activity grid when it fits beside it.

#include <algorithm>

#include "interface/features/home/activity_grid_view.h"
#include "interface/features/home/sections.h"
#include "interface/features/kit/stats/headline.h"
#include "interface/features/kit/stats/plate_backdrop.h"
#include "interface/features/kit/stats/text.h"
#include "interface/framework/window.h"
#include "interface/ui/typography.h"

namespace tavrin::features::home {

using framework::px;

namespace {
// Used for both measuring and drawing, so the measured width belongs to the text shown. The space
// after "Good" separates it from the accented word.
stats::Headline greeting_headline(const char* time_of_day) {
  return stats::Headline("greeting", 38).plain("Good ").accent(time_of_day).plain(".");
}
}  // namespace

// The wider of the two lines. The hint's face, size and weight must match those in render, or
// grid_fits decides on a wrong width.
float HomeHeroGreeting::ideal_width(framework::Window& window) const {
  return std::max(stats::text_width(window, hint, ui::Face::Inter, 13, 400, 0),
                  greeting_headline(time_of_day).measure(window).width);
}

framework::AnyElement HomeHeroGreeting::render(framework::Window&) const {
  // The greeting neither shrinks nor wraps its hint, so the grid has to give way when space is
  // short.
  return framework::div()
      .flex_col()
      .flex_shrink_0()
      .items_start()
      .gap(px(10))
      .child(greeting_headline(time_of_day))
      .child(ui::Typography::typeface(framework::div(), ui::Face::Inter, 13, 400)
                 .text_color(framework::white().opacity(0.62f))
                 .whitespace_nowrap()
                 .child(framework::text(hint)));
}

bool HomeHeroPlate::grid_fits(framework::Window& window) const {
  const auto width = laid_out_width.get();
  // Nothing has been laid out yet, so the grid is assumed to fit until a width is known.
  if (!width) return true;
  // n tiles of 9 px with n - 1 gaps of 3 px: 18 weeks give 162 + 51 = 213, the width of the tile
  // area in HomeActivityGridView.
  const auto n = static_cast<float>(activity->weeks.size());
  const float grid = 9 * n + 3 * (n - 1);
  const float title = stats::text_width(window, "RECENT ACTIVITY", ui::Face::NotoSansMono, 9.5f, 500, 1.6f);
  const float caption =
      stats::text_width(window, activity->summary(), ui::Face::Inter, 11, 400, 0, stats::tabular_digits());
  // A greeting of 350 and a widest grid part of 213 need 350 + 48 + 48 + 213 + 28 = 687, and
  // exactly 687 still fits. The summary is measured rather than a hovered day's label, so hovering
  // cannot make the grid disappear.
  return *width >= greeting.ideal_width(window) + 48 + 48 + std::max({grid, title, caption}) + 28;
}

framework::AnyElement HomeHeroPlate::render(framework::Window& window, framework::App& app) const {
  // The growing spacer pushes the grid to the right edge and takes up the free room when there is
  // no grid.
  auto row = framework::div()
                 .flex_row()
                 .flex_grow()
                 .flex_shrink()
                 .min_w(px(0))
                 .gap(px(24))
                 .items_center()
                 .child(greeting.render(window))
                 .child(framework::div().flex_grow());
  if (grid_fits(window)) row.add_child(HomeActivityGridView{activity}.render(window, app));
  // The plate takes the full width with or without the grid, so showing or hiding the grid does
  // not change its own width.
  return framework::div()
      .relative_pos()
      .w_full()
      .h(px(196))
      .flex_row()
      .items_center()
      .p_x(px(24))
      .child(stats::plate_backdrop(phase, animate))
      .child(laid_out_width.tracker())
      .child(stats::plate_overlay().child(std::move(row)));
}

}  // namespace tavrin::features::home
