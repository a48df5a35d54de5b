/*
 * Computes the glow's colours from a position along the strip and a time. flowing_color maps a
 * drifting 0..1 wave into the caller's range of the colour table, interpolates there and blends in
 * some accent; to_hsla makes the result paintable. No state changes between calls, so equal inputs
 * give equal colours.
 */
#include "interface/features/recording/edge_glow/palette.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrin::features::recording::edge_glow::palette {

namespace {
constexpr Rgb hex(unsigned v) {
  return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0};
}
}  // namespace

const std::array<Rgb, 5>& colors() {
  static const std::array<Rgb, 5> table{hex(0x2F3A22), hex(0x55663B), hex(0xA9BC8A), hex(0xC5D6A0),
                                        hex(0xE3E9CF)};
  return table;
}

Rgb accent() { return hex(0xA6DC6E); }

Rgb mix(Rgb a, Rgb b, double t) {
  return {a.r * (1 - t) + b.r * t, a.g * (1 - t) + b.g * t, a.b * (1 - t) + b.b * t};
}

double flowing_smooth(double a, double t) {
  constexpr double pi = std::numbers::pi;
  const double phase =
      a - 0.13 * t + 0.11 * std::sin(2.1 * pi * a - 1.7 * t) + 0.045 * std::sin(4.3 * pi * a + 1.1 * t);
  const double f = phase - std::floor(phase);
  // Folds the phase into a triangle, 0 at both ends and 1 at f = 0.5, so the wrap from 1 to 0
  // shows no jump; f = 0.25 gives w = 0.5 and a result of 0.5.
  const double w = 1 - std::abs(2 * f - 1);
  return w * w * (3 - 2 * w);
}

Rgb at(double pos) {
  double i = std::floor(pos);
  if (!(i >= 0)) i = 0;  // negative or NaN
  // Stopping at 3 keeps k + 1 inside the table: pos = 4 gives i = 3 and frac = 1, the last colour.
  i = std::min(i, 3.0);
  const double frac = pos - i;
  const auto k = static_cast<std::size_t>(i);
  return mix(colors()[k], colors()[k + 1], std::isfinite(frac) ? frac : 0);
}

Rgb flowing_color(double a, double t, double low, double high, double accent_share) {
  const double x = low + (high - low) * flowing_smooth(a, t);
  const double pos = std::isfinite(x) ? std::clamp(x, 0.0, 1.0) * 4 : 0;
  const Rgb c = at(pos);
  // A full share still mixes in only 30 percent accent. A NaN share passes through clamp and is
  // caught below.
  double m = std::clamp(accent_share, 0.0, 1.0) * 0.3;
  if (!(m >= 0)) m = 0;
  return mix(c, accent(), std::clamp(m, 0.0, 1.0));
}

framework::Hsla to_hsla(Rgb c, float alpha) {
  const float r = float(c.r), g = float(c.g), b = float(c.b);
  const float hi = std::max({r, g, b}), lo = std::min({r, g, b});
  const float l = (hi + lo) / 2;
  float s = 0, h = 0;
  // Greys keep h and s at 0, since the hue would divide by hi - lo = 0.
  if (l > 0 && l < 1 && hi != lo) s = l < 0.5f ? (hi - lo) / (2 * l) : (hi - lo) / (2 - 2 * l);
  if (hi != lo) {
    const float d = hi - lo;
    if (hi == r)
      h = (g - b) / d + (g < b ? 6 : 0);
    else if (hi == g)
      h = (b - r) / d + 2;
    else
      h = (r - g) / d + 4;
    h /= 6;
  }
  return {h, s, l, alpha};
}

}  // namespace tavrin::features::recording::edge_glow::palette
