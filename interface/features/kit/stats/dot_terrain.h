#pragma once
// The animated dot terrain of the dark hero plates.

#include <cstdint>
#include <vector>

#include "interface/framework/element.h"
#include "interface/framework/scene.h"

namespace tavrin::features::stats {

inline constexpr std::uint32_t kPlateBase = 0x0A0A08;

struct Dot {
  double x = 0, y = 0;  // relative to the painted bounds
  double intensity = 0;
  double row = 0;
  unsigned level = 0;  // 0 to 7
};

// The terrain heights of one row: `samples` values at every fourth column.
std::vector<double> dots(double column_spacing, double row, double phase, std::size_t samples);
// The dots of a W x H terrain, in creation order, corners not yet clipped.
std::vector<Dot> terrain_dots(double width, double height, double phase);
// The colour of a dot level.
framework::Hsla dot_color(unsigned level);

// A page's stored terrain phase: seconds since `started`, modulo an hour,
// while `moving`, and once more when it stops (the terrain's own frames
// moved it meanwhile), so that it freezes where it was seen. `was_moving`
// is the page's memory of the last call; returns `moving`.
bool advance_phase(double& phase, bool& was_moving, framework::Instant started, framework::Instant now,
                   bool moving);

// The terrain's dots in `bounds`, rounded at its top corners by
// `corner_radius`, as one primitive: level after level, dimmest first.
framework::DotsPrim laid_dots(framework::Bounds bounds, double phase, float corner_radius);
void paint_terrain(framework::Bounds bounds, framework::Window& window, double phase, float corner_radius);
// A canvas painting the terrain into a layer of its own; while `animate`,
// and visible, the layer moves on at the display's rate by itself.
framework::AnyElement dot_terrain(double phase, float corner_radius, bool animate);

}  // namespace tavrin::features::stats
