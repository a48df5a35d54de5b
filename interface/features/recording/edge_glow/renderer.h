#pragma once
// Paints one GlowFrame along a screen edge: the soft glow field, the bloom
// at the edge, the dark panel with its rim, the 48 level bars and the
// paused look. Pure functions; every shape is laid out in strip coordinates
// (s along the edge, d across it with d = 200 on the screen edge) and then
// placed on the window for the edge.

#include <array>
#include <cstdint>
#include <vector>

#include "interface/features/recording/edge_glow/edge_glow.h"
#include "interface/features/recording/edge_glow/palette.h"
#include "interface/features/recording/geometry.h"
#include "interface/framework/style.h"

namespace tavrin::framework {
class Window;
}

namespace tavrin::features::recording::edge_glow::renderer {

using geometry::Point;
using palette::Rgb;

// Screen edges as the strip turns: each is one more clockwise quarter turn
// of the bottom layout (not the order of the dock setting).
enum class GlowEdge : std::int32_t { Bottom = 0, Left = 1, Top = 2, Right = 3 };

struct GlowLayout {
  double x = 0, y = 0;  // the strip's middle, 100 px inside the screen edge
  double length = 0;
  GlowEdge edge = GlowEdge::Bottom;

  // A strip point (s, d) on the window.
  Point place(double s, double d) const;
  // The window rectangle with these two corners in strip coordinates.
  framework::Bounds place_rect(double s0, double d0, double s1, double d1) const;
  // Inner to outer side, in the framework's degrees (180: top to bottom).
  float gradient_angle() const;
  // Radii given for the bottom layout, turned for this edge.
  framework::Corners corners(framework::Corners bottom) const;
  // The unit offset towards the screen edge.
  Point outward() const;
};

struct GlowPaintOptions {
  double intensity = 1;
  double tip_fade = 1;
  bool show_panel = true;
};

struct Panel {
  double clock = 0;
  double level = 0;
  double scale = 1;
  double error = 0;
  double card_height = 0;
  bool active = true;

  void paint(const GlowLayout& layout, framework::Window& window, double opacity) const;
};

// The panel fill, #0C0C09, and the red of errors.
framework::Hsla panel_fill(float alpha);
framework::Hsla error_color(float alpha);

// The approximation of erf the blurs use; NaN stays NaN.
double erf(double x);
inline constexpr double kBlurSigma = 25.455844122715714;

std::array<Rgb, 25> bar_gradient(double t, double level);
// The 25 stops sampled at p in 0..1.
Rgb sample(const std::array<Rgb, 25>& stops, double p);
// Half-heights of the 48 bars of the active look, for the exit fade F.
std::array<double, kSegments> bar_heights(const GlowFrame& frame, double fade);
// The outer half's fade curve at depth d.
double tip_curve(double d);

void paint(const GlowFrame& frame, const GlowLayout& layout, const GlowPaintOptions& options,
           framework::Window& window);

}  // namespace tavrin::features::recording::edge_glow::renderer
