/*
 * Draws the tiles on a canvas and follows the mouse over them. A mouse move is turned into a cell
 * using the bounds the canvas recorded, the cell goes into state keyed on the window, and a
 * refresh lets the next render choose the caption and the ring. Hit-testing and painting share
 * kPitch and kTile, which keeps them aligned.
 */
#include "interface/features/home/activity_grid_view.h"

#include <cmath>

#include "interface/features/kit/stats/activity_grid_geometry.h"
#include "interface/features/kit/stats/badges.h"
#include "interface/framework/window.h"

namespace tavrin::features::home {

using framework::px;
using Hovered = std::optional<GridCell>;

std::optional<GridCell> cell_at(const stats::ActivityGrid& grid, framework::Point p) {
  // Must come before the casts: truncation would pull -0.5 / 12 to 0 and hit the first tile from
  // outside the grid.
  if (p.x < 0 || p.y < 0) return std::nullopt;
  const auto week = static_cast<std::size_t>(std::trunc(p.x / kPitch));
  const auto day = static_cast<std::size_t>(std::trunc(p.y / kPitch));
  if (day > 6 || week >= grid.weeks.size()) return std::nullopt;
  // Rejects the gap after a tile. At x = 30 the week is 2 and the offset 30 - 24 = 6 is inside; at
  // x = 34 the offset is 10, past the 9 px tile. An offset of exactly 9 still counts.
  if (p.x - kPitch * static_cast<float>(week) > kTile || p.y - kPitch * static_cast<float>(day) > kTile)
    return std::nullopt;
  if (!grid.weeks[week][day]) return std::nullopt;
  return GridCell{week, day};
}

void paint_tiles(const stats::ActivityGrid& grid, std::optional<GridCell> hovered, framework::Bounds bounds,
                 framework::Window& window) {
  const framework::Hsla ring = framework::rgb(0xF6F1E7).opacity(0.8f);
  for (std::size_t w = 0; w < grid.weeks.size(); ++w)
    for (std::size_t d = 0; d < 7; ++d) {
      const auto& day = grid.weeks[w][d];
      if (!day) continue;
      const float x = bounds.left() + kPitch * static_cast<float>(w),
                  y = bounds.top() + kPitch * static_cast<float>(d);
      window.paint_quad({{{x, y}, {kTile, kTile}},
                         framework::Fill::solid(stats::fill(day->level)),
                         framework::Corners::all(2.5f),
                         {},
                         {}});
      // The ring is a border without fill, 10 px wide and shifted by half a pixel, so it is
      // centred on the 9 px tile. With nothing hovered the comparison is false and today's tile
      // alone gets it.
      if (day->is_today || hovered == GridCell{w, d})
        window.paint_quad({{{x - 0.5f, y - 0.5f}, {10, 10}},
                           std::nullopt,
                           framework::Corners::all(3),
                           framework::Edges<float>::all(1),
                           ring});
    }
}

framework::AnyElement HomeActivityGridView::render(framework::Window& window, framework::App&) const {
  // The view is a temporary rebuilt for each render, so the hovered cell has to live in the
  // window's state.
  auto hovered = window.keyed_state<Hovered>("home-activity-hover");
  const std::string summary = grid->summary();
  std::string caption = summary;
  if (*hovered) {
    const auto [w, d] = **hovered;
    // The stored cell may come from an earlier grid, so it is checked again before indexing; if it
    // no longer fits, the summary stays as caption.
    if (w < grid->weeks.size() && d <= 6 && grid->weeks[w][d]) caption = grid->weeks[w][d]->label;
  }
  // Shared between the canvas callback that writes it and the mouse handler that reads it later.
  auto bounds = std::make_shared<framework::Bounds>();
  auto set = [hovered](Hovered next, framework::Window& win) {
    // Moves within the same tile or gap stop here and cause no refresh.
    if (*hovered == next) return;
    *hovered = next;
    win.refresh();
  };
  const auto weeks = static_cast<float>(grid->weeks.size());
  // The width drops the gap after the last week: 18 weeks give 18 * 12 - 3 = 213. The height
  // follows the same rule, 7 * 12 - 3 = 81.
  auto tiles =
      framework::div()
          .id("home-activity-grid")
          .w(px(weeks * kPitch - 3))
          .h(px(81))
          .flex_shrink_0()
          .accessibility({framework::Role::Image, "Recent activity", summary})
          .on_mouse_move([grid = grid, bounds, set](const framework::MouseMoveEvent& e, framework::Window& w,
                                                    framework::App&) {
            set(cell_at(*grid, e.position - bounds->origin), w);
          })
          .on_hover([set](bool inside, framework::Window& w, framework::App&) {
            if (!inside) set(std::nullopt, w);
          })
          .child(
              framework::canvas(
                  [bounds](framework::Bounds b, framework::Window&, framework::App&) { *bounds = b; },
                  [grid = grid, hovered = *hovered](framework::Bounds b, framework::Window& w,
                                                    framework::App&) { paint_tiles(*grid, hovered, b, w); })
                  .style([](framework::Style& s) {
                    // The canvas fills the tile area, so its origin is the one cell_at expects.
                    s.width = framework::relative(1);
                    s.height = framework::relative(1);
                  }));
  return stats::ActivityCard::create(std::move(tiles), std::move(caption)).render();
}

}  // namespace tavrin::features::home
