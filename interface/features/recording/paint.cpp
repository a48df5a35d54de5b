#include "interface/features/recording/paint.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "interface/framework/window.h"

namespace tavrin::features::recording::paint {

std::vector<Point> rounded_rect_outline(Rect rect, double radius) {
  const double r = std::clamp(radius, 0.0, std::min(rect.width, rect.height) / 2);
  const double left = rect.origin.x + r, right = rect.origin.x + rect.width - r;
  const double top = rect.origin.y + r, bottom = rect.origin.y + rect.height - r;
  const Point centres[4] = {{right, top}, {right, bottom}, {left, bottom}, {left, top}};
  const double starts[4] = {-std::numbers::pi / 2, 0, std::numbers::pi / 2, std::numbers::pi};
  std::vector<Point> points;
  points.reserve(52);
  for (int corner = 0; corner < 4; ++corner)
    for (int k = 0; k <= 12; ++k) {
      const double angle = starts[corner] + (k / 12.0) * (std::numbers::pi / 2);
      points.push_back({centres[corner].x + r * std::cos(angle), centres[corner].y + r * std::sin(angle)});
    }
  return points;
}

void trace(framework::Path& path, const std::vector<Point>& points) {
  if (points.empty()) return;
  if (!path.empty() && path.segments().back().verb != framework::Path::Verb::Close) path.close();
  auto at = [](Point p) { return framework::Point{static_cast<float>(p.x), static_cast<float>(p.y)}; };
  path.move_to(at(points.front()));
  for (std::size_t i = 1; i < points.size(); ++i) path.line_to(at(points[i]));
  path.close();
}

void fill_outline(const std::vector<Point>& points, framework::Hsla color, framework::Window& window) {
  framework::PathPrim prim;
  trace(prim.path, points);
  if (prim.path.empty()) return;
  prim.fill = framework::Fill::solid(color);
  window.paint(std::move(prim));
}

void stroke_outline(const std::vector<Point>& points, float line_width, const framework::Fill& background,
                    framework::Window& window) {
  framework::PathPrim prim;
  trace(prim.path, points);
  if (prim.path.empty() || !(line_width > 0)) return;
  prim.stroke_width = line_width;
  prim.stroke_color = background.color;
  prim.stroke_fill = background;
  window.paint(std::move(prim));
}

}  // namespace tavrin::features::recording::paint
