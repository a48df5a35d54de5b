#pragma once
// Outlines shared by every painted surface of the recording window: a
// rounded rectangle as a closed polygon, traced into a path and filled or
// stroked.

#include <string_view>
#include <vector>

#include "interface/features/recording/geometry.h"
#include "interface/framework/scene.h"

namespace tavrin::framework {
class Window;
}

namespace tavrin::features::recording::paint {

using geometry::Point;

struct Rect {
  Point origin;
  double width = 0;
  double height = 0;
};

// Four quarter arcs of 13 points each (top-right, bottom-right, bottom-left,
// top-left), the radius clamped to half the shorter side: 52 points.
std::vector<Point> rounded_rect_outline(Rect rect, double radius);
// Adds the closed polygon as a sub-path; nothing for no points.
void trace(framework::Path& path, const std::vector<Point>& points);
void fill_outline(const std::vector<Point>& points, framework::Hsla color, framework::Window& window);
void stroke_outline(const std::vector<Point>& points, float line_width, const framework::Fill& background,
                    framework::Window& window);

// The SVG document of the even radial mask (opaque at the centre, clear at
// the rim) or of the bloom mask (a brighter core).
std::string_view radial_mask_svg(bool bloom);
// A radial mask tinted with `tint`, its circle mapped onto the ellipse whose
// semi-axes are `u` and `v` around `centre`. Nothing for a zero axis or a
// transparent tint.
void paint_radial(bool bloom, Point u, Point v, framework::Hsla tint, framework::Window& window,
                  Point centre);

}  // namespace tavrin::features::recording::paint
