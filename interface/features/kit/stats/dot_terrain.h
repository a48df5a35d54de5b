#pragma once
// The animated dot terrain of the dark hero plates.

#include <cstdint>
#include <vector>

#include "interface/framework/element.h"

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

void paint_terrain(framework::Bounds bounds, framework::Window& window, double phase, float corner_radius);
// A canvas painting the terrain; while `animate`, and visible, it asks for the next frame.
framework::AnyElement dot_terrain(double phase, float corner_radius, bool animate);

}  // namespace tavrin::features::stats
