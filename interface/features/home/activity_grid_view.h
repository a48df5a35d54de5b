#pragma once
// The Home page's 18-week grid of daily tiles in its dark activity card.

#include <memory>
#include <optional>
#include <utility>

#include "interface/features/kit/stats/activity_grid.h"
#include "interface/framework/element.h"

namespace tavrin::features::home {

// (week, day) of a tile.
using GridCell = std::pair<std::size_t, std::size_t>;

inline constexpr float kTile = 9, kPitch = 12;

// The tile under a point relative to the tile area, or nothing in a gap,
// outside or on an absent day.
std::optional<GridCell> cell_at(const stats::ActivityGrid& grid, framework::Point p);

void paint_tiles(const stats::ActivityGrid& grid, std::optional<GridCell> hovered, framework::Bounds bounds,
                 framework::Window& window);

struct HomeActivityGridView {
  std::shared_ptr<const stats::ActivityGrid> grid;
  framework::AnyElement render(framework::Window& window, framework::App& app) const;
};

}  // namespace tavrin::features::home
