#pragma once
// Paints the anchored panel from a Toss and a GlowFrame: the dark capsule
// with its level bars and glow, morphing into a wobbling blob while lifted,
// stretched by its motion and squashed on landing, the drop-target
// highlight and the microphone button drawn with it. No state of its own.

#include <array>
#include <vector>

#include "interface/features/recording/anchored/toss.h"
#include "interface/features/recording/edge_glow/edge_glow.h"

namespace tavrin::framework {
class Window;
}

namespace tavrin::features::recording::anchored::toss_renderer {

using toss::Point;
using toss::Toss;

// A 2 by 2 linear map: x' = xx x + xy y, y' = yx x + yy y.
struct Linear {
  double xx = 1, xy = 0, yx = 0, yy = 1;
  Point apply(Point p) const { return {xx * p.x + xy * p.y, yx * p.x + yy * p.y}; }
  Linear then(const Linear& o) const;  // this × o
};
Linear rotation(double radians);

struct Body {
  double width = 0, height = 0, radius = 0, amplitude = 0;
};
// The body's size, corner radius and wobble for the toss (the frame is not needed).
Body body_of(const Toss& toss);
// The squash of the landing times the stretch of the motion.
Linear body_transform(const Toss& toss);
// The edge the shape belongs to: the target once docking began.
toss::Edge shape_edge(const Toss& toss);

// 160 points around the rounded rectangle centred on the origin, pushed
// along its normal by the wobble.
std::vector<Point> gooey_outline(double width, double height, double radius, double clock, double amplitude);

struct BarPlan {
  bool drawn = false;
  double centre_x = 0;  // in the panel frame, before the rotation
  double half_height = 0;
  double width = 0;
  double alpha = 0;
};
// Where each of the 48 bars goes and how tall and opaque it is.
std::array<BarPlan, edge_glow::kSegments> bar_plans(const Toss& toss, const edge_glow::GlowFrame& frame);

// Horizontal clip strips covering a closed outline, one per device-pixel
// row, merged while their sides move less than a quarter pixel.
struct Strip {
  double x = 0, y = 0, width = 0, height = 0;
};
std::vector<Strip> clip_strips(const std::vector<Point>& outline, double scale);

void paint_panel(const Toss& toss, const edge_glow::GlowFrame& frame, framework::Window& window);
void paint_microphone(const Toss& toss, framework::Window& window);

}  // namespace tavrin::features::recording::anchored::toss_renderer
