#pragma once
// The glow's slowly flowing olive-green colours.

#include <array>

#include "interface/framework/color.h"

namespace tavrin::features::recording::edge_glow::palette {

struct Rgb {
  double r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The five palette colours, darkest first, and the accent.
const std::array<Rgb, 5>& colors();
Rgb accent();

Rgb mix(Rgb a, Rgb b, double t);
// 0..1 positions along the palette, flowing with the time t.
double flowing_smooth(double a, double t);
// The palette colour at pos (0..4).
Rgb at(double pos);
Rgb flowing_color(double a, double t, double low, double high, double accent);
// The standard conversion, in f32.
framework::Hsla to_hsla(Rgb c, float alpha);

}  // namespace tavrin::features::recording::edge_glow::palette
