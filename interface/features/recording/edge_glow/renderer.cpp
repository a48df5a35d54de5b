/*
 * Paints one frame of the glow from the values in GlowFrame. paint clamps them, derives the fades
 * and then paints back to front: the blurred field with its bloom, the panel, the bars, and last
 * the paused look, which crossfades with the live one as alive falls. Shapes are laid out in strip
 * coordinates, s along the strip and d across it with the screen edge at d = 200, and GlowLayout
 * turns them onto the actual edge. No state is kept between calls; movement comes from the frame's
 * clock alone.
 */
#include "interface/features/recording/edge_glow/renderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "interface/features/recording/paint.h"
#include "interface/framework/window.h"

namespace tavrin::features::recording::edge_glow::renderer {

using namespace framework;
using palette::to_hsla;

namespace {

constexpr double kTau = 2 * std::numbers::pi;

// NaN passes through, because both comparisons in clamp are false for it; unit is the variant that
// turns it into 0.
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
// Clamped to 0..1, 0 when not finite.
double unit(double v) { return std::isfinite(v) ? clamp01(v) : 0; }

framework::Point fp(Point p) { return {float(p.x), float(p.y)}; }

// Rounds the edges to device pixels instead of the size, so neighbouring columns that share an
// edge meet without a seam. At scale 1.5 an edge at 10.4 becomes 16 / 1.5 = 10.67.
Bounds snapped(Bounds b, float scale) {
  auto snap = [scale](float v) { return std::round(v * scale) / scale; };
  const float l = snap(b.left()), t = snap(b.top()), r = snap(b.right()), bo = snap(b.bottom());
  return {{l, t}, {r - l, bo - t}};
}

void quad(Window& window, Bounds bounds, Fill fill, Corners radii) {
  QuadPrim q;
  q.bounds = bounds;
  q.background = std::move(fill);
  q.corner_radii = radii;
  window.paint(std::move(q));
}

void shadow(Window& window, Bounds bounds, Corners radii, Hsla color, Point offset, double blur) {
  window.paint(ShadowPrim{bounds, radii, BoxShadow{color, fp(offset), float(blur), 0}});
}

Fill gradient(float angle, Hsla from, Hsla to) { return Fill::linear_gradient(angle, {from, 0}, {to, 1}); }

// The bars' common geometry along the strip.
struct BarRow {
  // The row takes 24 percent of the strip, at most 300 px, and is centred on it. A 1000 px strip
  // gives length 240, start 380 and bars 2.5 px wide; from 1250 px on the length stays 300.
  double start, length, width, radius;
  explicit BarRow(double strip_length) {
    length = std::min(std::max(strip_length, 0.0) * 0.24, 300.0);
    start = (strip_length - length) / 2;
    width = std::max(length / 96, 1.0);
    radius = width / 2;
  }
  double centre(int i) const { return start + (i + 0.5) / kSegments * length; }
};

void paint_field(const GlowFrame& frame, const GlowLayout& layout, double level, double visible, double fade,
                 double intensity, double alive, Window& window) {
  // The flowing colour is worked out at 25 points once per frame; the 64 columns below only
  // interpolate between them.
  std::array<Rgb, 25> stops;
  for (int k = 0; k <= 24; ++k)
    stops[std::size_t(k)] = palette::flowing_color(k / 24.0, frame.clock, 0.1, 0.5, level);
  // The field gets shallower while the glow leaves: 56 px at fade 1, down to 39.2 px at fade 0.
  const double depth = 56 * (0.7 + 0.3 * fade);
  const double strength = (0.08 + 0.12 * level) * visible * intensity;
  if (strength > 0) {
    // 64 columns along the strip, each one gradient across it through 13
    // depths from 54 px inside the fall-off to 54 px beyond it, so that a
    // strip whose screen edge lies inside the window (below a top bar)
    // fades out there instead of ending in a line.
    const double c0 = 200 - 0.45 * depth;
    // With depth 56 the fall-off spans d = 174.8 to 230.8, and 12 rows of 13.67 px cover d = 120.8
    // to 284.8.
    const double row = (depth + 108) / 12;
    const double column = layout.length / 64;
    const double d0 = c0 - 54, d1 = d0 + 12 * row;
    std::array<double, 13> alpha;
    for (int r = 0; r <= 12; ++r) {
      const double d = d0 + r * row;
      // The difference of two erf curves is a box from c0 to c0 + depth with blurred sides. It
      // depends on d alone, so one table serves all columns.
      alpha[std::size_t(r)] = 0.5 * (erf((d - c0) / kBlurSigma) - erf((d - c0 - depth) / kBlurSigma));
    }
    const float angle = layout.gradient_angle();
    const float scale = window.scale_factor();
    for (int j = 0; j < 64; ++j) {
      // Colour and weight are taken at the column's middle. The weight blurs the strip's ends in
      // the same way, with the box reaching 20 px past each end.
      const double sc = (j + 0.5) * column;
      const double weight =
          strength * 0.5 * (erf((sc + 20) / kBlurSigma) - erf((sc - layout.length - 20) / kBlurSigma));
      const Hsla colour = to_hsla(sample(stops, sc / layout.length), 1);
      Fill fill{colour, angle, {}};
      bool lit = false;
      // The stops sit at r / 12 because the quad spans exactly d0 to d1, so each stop falls on the
      // depth its alpha was computed for.
      for (int r = 0; r <= 12; ++r) {
        const float a = float(clamp01(weight * alpha[std::size_t(r)]));
        lit = lit || a > 0;
        fill.stops.push_back({colour.opacity(a), float(r / 12.0)});
      }
      // A column whose stops all came out at zero alpha is not painted.
      if (lit)
        quad(window, snapped(layout.place_rect(j * column, d0, (j + 1) * column, d1), scale), std::move(fill),
             {});
    }
  }
  // The bloom: 4 px beyond the screen edge at the middle of the strip.
  const double a = 0.55 * std::min(std::max(layout.length, 0.0) * 0.24, 300.0);
  const double b = std::abs((0.5 * level + 0.8) * depth);
  // On the side edges the strip runs vertically, so the ellipse swaps its axes: a stays the radius
  // along the strip and b the one across it.
  const bool across = layout.edge == GlowEdge::Left || layout.edge == GlowEdge::Right;
  const Point u = across ? Point{b, 0} : Point{a, 0};
  const Point v = across ? Point{0, a} : Point{0, b};
  const float bloom_alpha = float(clamp01((0.12 + 0.18 * level) * intensity * alive));
  paint::paint_radial(true, u, v,
                      to_hsla(palette::flowing_color(0.5, frame.clock, 0.35, 0.85, level), bloom_alpha),
                      window, layout.place(layout.length / 2, 204));
}

// Paints all shadows in a first pass and the bars in a second, so that no bar is darkened or
// tinted by the shadow of a later neighbour. Each bar is mirrored about d = 160, but only its
// outer half, towards the screen edge, fades with tip_fade.
void paint_bars(const GlowFrame& frame, const GlowLayout& layout,
                const std::array<double, kSegments>& heights, double level, double visible, double tip_fade,
                Window& window) {
  const auto stops = bar_gradient(frame.clock, level);
  const BarRow row(layout.length);
  const double r = row.radius;
  const float fr = float(r);
  const float angle = layout.gradient_angle();
  std::array<Hsla, kSegments> colours;
  std::array<double, kSegments> half;
  for (int i = 0; i < kSegments; ++i) {
    colours[std::size_t(i)] = to_hsla(sample(stops, std::min(1.0, (i + 0.5) / kSegments)), 1);
    const double h = heights[std::size_t(i)];
    // At least the corner radius, so the shortest bar is a full circle. A NaN height, which a NaN
    // segment produces in bar_heights, also ends up here as r.
    half[std::size_t(i)] = std::isnan(h) ? r : std::max(r, h);
  }
  const float shadow_alpha = float(clamp01((0.35 + 0.4 * level) * visible));
  for (int i = 0; i < kSegments; ++i) {
    const double c = row.centre(i), hh = half[std::size_t(i)];
    shadow(window, layout.place_rect(c - r, 160 - hh, c + r, 160 + hh), Corners::all(fr),
           colours[std::size_t(i)].opacity(shadow_alpha), {0, 0}, 5 + 4 * level);
  }
  const double ab = clamp01((0.86 + 0.14 * level) * visible);
  // A tip_fade of 0 leaves the alpha at ab, and 1 applies the whole tip curve.
  auto alpha_at = [&](double d) { return float(clamp01((1 - (1 - tip_curve(d)) * tip_fade) * ab)); };
  const Corners inner = layout.corners({fr, fr, 0, 0});
  const Corners outer = layout.corners({0, 0, fr, fr});
  for (int i = 0; i < kSegments; ++i) {
    const double c = row.centre(i), hh = half[std::size_t(i)];
    const Hsla colour = colours[std::size_t(i)];
    quad(window, layout.place_rect(c - r, 160 - hh, c + r, 160), Fill::solid(colour.opacity(float(ab))),
         inner);
    const double end = 160 + hh;
    // 162.94 is where tip_curve bends, and a two-stop gradient can follow only one straight piece,
    // so the outer half is split there. Limiting m to end - r also keeps the rounded cap in a
    // single quad. For r = 1.5, a half-height of 10 splits at 162.94, one of 3 at 161.5, and one
    // of 1.5 gives m = 160 and no first piece.
    const double m = std::clamp(end - r, 160.0, 162.94);
    if (m > 160)
      quad(window, layout.place_rect(c - r, 160, c + r, m),
           gradient(angle, colour.opacity(alpha_at(160)), colour.opacity(alpha_at(m))),
           end <= m ? outer : Corners{});
    if (m < end)
      quad(window, layout.place_rect(c - r, m, c + r, end),
           gradient(angle, colour.opacity(alpha_at(m)), colour.opacity(alpha_at(end))), outer);
  }
}

// The still counterpart of the live panel and bars: clock and level are 0, the panel has no
// shadow, and the bars have equal height. Everything is weighted by 1 - alive, so it fades in as
// the live look fades out; an error hides the bars but not the panel.
void paint_paused(const GlowFrame& frame, const GlowLayout& layout, double err, double alive,
                  Window& window) {
  Panel{0, 0, 1, err, frame.card_height, false}.paint(layout, window, 1 - alive);
  const auto stops = bar_gradient(0, 0);
  const BarRow row(layout.length);
  const double r = row.radius, hh = std::max(r, 2.0);
  const float alpha = float(clamp01(0.6 * (1 - err) * (1 - alive)));
  for (int i = 0; i < kSegments; ++i) {
    const double c = row.centre(i);
    const Hsla colour = to_hsla(sample(stops, std::min(1.0, (i + 0.5) / kSegments)), alpha);
    quad(window, layout.place_rect(c - r, 160 - hh, c + r, 160 + hh), Fill::solid(colour),
         Corners::all(float(r)));
  }
}

}  // namespace

// Maps strip coordinates to the window by quarter turns about (x, y), which is the point s =
// length / 2, d = 100. On each edge d grows towards the screen edge, while s runs right at the
// bottom, down on the left, left at the top and up on the right. With (x, y) = (500, 700) at the
// bottom, d = 200 at mid-strip lands on (500, 800).
Point GlowLayout::place(double s, double d) const {
  const double u = s - length / 2, v = d - 100;
  switch (edge) {
    case GlowEdge::Bottom: return {x + u, y + v};
    case GlowEdge::Left: return {x - v, y + u};
    case GlowEdge::Top: return {x - u, y - v};
    case GlowEdge::Right: return {x + v, y - u};
  }
  return {x + u, y + v};
}

// After a turn the first corner may no longer be the top left one, hence the minimum and the
// absolute size.
Bounds GlowLayout::place_rect(double s0, double d0, double s1, double d1) const {
  const Point a = place(s0, d0), b = place(s1, d1);
  return {{float(std::min(a.x, b.x)), float(std::min(a.y, b.y))},
          {float(std::abs(b.x - a.x)), float(std::abs(b.y - a.y))}};
}

// Relies on the edge's number counting quarter turns: 0 gives 180 degrees and 3 wraps from 450 to
// 90. The first stop then lies at the smaller d.
float GlowLayout::gradient_angle() const { return float((int(edge) * 90 + 180) % 360); }

// Takes radii as they would be at the bottom edge and moves each on by k corners. With k = 1 the
// top left radius becomes the top right one, so the inner side of a bar stays the inner side.
Corners GlowLayout::corners(Corners bottom) const {
  std::array<float, 4> in{bottom.top_left, bottom.top_right, bottom.bottom_right, bottom.bottom_left}, out{};
  const int k = int(edge) & 3;
  for (int i = 0; i < 4; ++i) out[std::size_t((i + k) % 4)] = in[std::size_t(i)];
  return {out[0], out[1], out[2], out[3]};
}

Point GlowLayout::outward() const {
  switch (edge) {
    case GlowEdge::Bottom: return {0, 1};
    case GlowEdge::Left: return {-1, 0};
    case GlowEdge::Top: return {0, -1};
    case GlowEdge::Right: return {1, 0};
  }
  return {0, 1};
}

Hsla panel_fill(float alpha) { return {1.f / 6.f, 1.f / 7.f, 0.0411765f, alpha}; }
Hsla error_color(float alpha) { return {1.f / 110.f, 0.873016f, 0.685f, alpha}; }

// A polynomial approximation for |x|; copysign restores the sign, as erf is odd.
double erf(double x) {
  if (std::isnan(x)) return x;
  constexpr double a1 = 0.254829592, a2 = -0.284496736, a3 = 1.421413741, a4 = -1.453152027, a5 = 1.061405429;
  const double k = 1 / (1 + 0.3275911 * std::abs(x));
  const double poly = ((((a5 * k + a4) * k + a3) * k + a2) * k + a1) * k;
  return std::copysign(1 - poly * std::exp(-x * x), x);
}

std::array<Rgb, 25> bar_gradient(double t, double level) {
  std::array<Rgb, 25> out;
  for (int k = 0; k <= 24; ++k) {
    const double x = k / 24.0;
    const double w = 1 - std::pow(std::abs(2 * x - 1), 1.6);
    const double smooth = palette::flowing_smooth(x, t);
    // Runs from 0.4 to 0.58 at the ends, where w = 0, and from 0.82 to 1 in the middle, so the row
    // is lightest at its centre and uses the palette from position 1.6 up.
    const double m = (0.3 * smooth + 0.7 * w) * 0.6 + 0.4;
    const double pos = std::isfinite(m) ? clamp01(m) * 4 : 0;
    const double share = clamp01(w * (0.4 + 0.6 * clamp01(level)) * 0.3);
    out[std::size_t(k)] = palette::mix(palette::at(pos), palette::accent(), share);
  }
  return out;
}

Rgb sample(const std::array<Rgb, 25>& stops, double p) {
  const double q = std::min(p, 1.0) * 24;
  // Capped at 23 so that k + 1 is a valid stop: p = 1 gives k = 23 and f = 1, the last stop. NaN
  // yields the first stop.
  double k = std::min(std::floor(q), 23.0);
  if (!(k >= 0)) k = 0;
  const double f = std::isfinite(q - k) ? q - k : 0;
  return palette::mix(stops[std::size_t(k)], stops[std::size_t(k) + 1], f);
}

// Gives each bar's half-height in px by blending a travelling wave (processing) with the measured
// segments (listening). Both start from 2 px and are tallest in the middle.
std::array<double, kSegments> bar_heights(const GlowFrame& frame, double fade) {
  std::array<double, kSegments> out;
  const double h = clamp01(frame.processing), t = frame.clock;
  const double reveal = unit(frame.enter);
  for (int i = 0; i < kSegments; ++i) {
    const double g = clamp01(frame.segments[std::size_t(i)]);
    const double m = (i + 0.5) / kSegments, ang = kTau * m;
    const double base = std::min(1.0, std::abs(2 * m - 1));
    const double w = 1 - std::pow(base, 1.4);
    const double wave = 0.5 + 0.5 * std::sin(1.25 * ang - 4.4 * t);
    const double processing = 2 + (0.65 * w + 0.35) * 9 * wave * wave;
    const double d = (1 + 0.06 * (std::sin(0.34 * i) + std::sin(0.14 * i + 0.9))) * (0.7 * w + 0.3) * 19 * g *
                     (0.78 + 0.11 * ((0.5 + 0.5 * std::sin(5.7 * ang + 2.3 * t)) +
                                     (0.5 + 0.5 * std::sin(3.1 * ang - 3.4 * t))));
    // At most 2 + 19 + 3.5 = 24.5, so the tallest bar ends at d = 184.5, which is also where
    // tip_curve reaches its lowest value.
    const double listening =
        2 + std::min(d, 19.0) + (0.6 * w + 0.4) * 3.5 * (0.5 + 0.5 * std::sin(1.3 * ang - 2.6 * t));
    const double height = h * processing + (1 - h) * listening;
    // Staggers the entrance from the middle outwards, all bars finishing together at reveal 1. At
    // reveal 0.61 the middle is at 0.61 and the outermost position, base 1, at 0.39 / 0.78 = 0.5,
    // eased to 0.875.
    const double grow = unit((reveal - 0.22 * base) / (1 - 0.22 * base));
    const double eased = 1 - std::pow(1 - grow, 3);
    // Only the part above 2 px is scaled, so entering and leaving bars shrink to a stub instead of
    // vanishing.
    out[std::size_t(i)] = 2 + (height - 2) * eased * fade;
  }
  return out;
}

// Falls in straight pieces: 1 up to d = 160, 0.7 at 162.94 and 0.3 from 184.5 on. paint_bars
// splits its quads at the same bend, so the two must change together.
double tip_curve(double d) {
  const double p = clamp01((d - 135.5) / 49);
  if (p <= 0.5) return 1;
  if (p <= 0.56) return 1 - 0.3 * (p - 0.5) / 0.06;
  return 0.7 - 0.4 * (p - 0.56) / 0.44;
}

// Paints the panel, blending by error between the compact form around the bars and the wide error
// card. On a 1000 px strip the length goes from 240 + 44 = 284 to 420, so an error of 0.5 gives
// 352.
void Panel::paint(const GlowLayout& layout, Window& window, double opacity) const {
  const double w = layout.length, p = clamp01(error), sc = scale;
  const double a = std::min(std::max(w, 0.0) * 0.24, 300.0) + 44;
  const double b = std::min(std::max(w - 32, 0.0), std::max(a, 420.0));
  // The card gets 20 px of padding and never makes the panel thinner than 59 px: a height of 80
  // adds 41, one of 30 adds nothing.
  const double growth = p * (std::max(std::max(card_height, 0.0) + 20, 59.0) - 59);
  const double len = sc * (a + p * (b - a));
  const double th = sc * (59 + growth);
  const double s0 = (w - len) / 2;
  // Shifting by half the growth makes the panel grow inwards only. At scale 1 it spans d = 130.5
  // to 189.5, and with a growth of 41 it spans 89.5 to 189.5.
  const double top = 160 - growth / 2 - th / 2;
  const float radius = float(18 * sc);
  const Bounds rect = layout.place_rect(s0, top, s0 + len, top + th);
  if (active) {
    const Point out = layout.outward();
    shadow(window, rect, Corners::all(radius), black().opacity(float(0.45 * opacity)), {8 * out.x, 8 * out.y},
           16);
  }
  quad(window, rect, Fill::solid(panel_fill(float(clamp01(0.92 * opacity)))), Corners::all(radius));
  // The radial light is centred on the panel's outer side, so half of it would spill out without
  // the mask. Its two radii are equal, so it needs no swap for the side edges.
  window.push_content_mask(rect);
  paint::paint_radial(false, {len / 2, 0}, {0, len / 2},
                      to_hsla(palette::flowing_color(0.5, clock, 0.35, 0.85, level),
                              float(clamp01(0.7 * (0.18 + 0.22 * level) * (1 - error) * opacity))),
                      window, layout.place(w / 2, top + th));
  window.pop_content_mask();
  if (error > 0)
    quad(window, rect, Fill::solid(error_color(float(clamp01(0.05 * error * opacity)))),
         Corners::all(radius));
  // The outline in strip coordinates, placed point by point.
  auto outline = paint::rounded_rect_outline({{s0 + 0.5, top + 0.5}, len - 1, th - 1}, radius);
  // The half-pixel inset of the outline keeps the 1 px stroke inside the panel.
  for (auto& pt : outline) pt = layout.place(pt.x, pt.y);
  const float angle = layout.gradient_angle();
  // The white rim fades out as the error rim fades in, and both can show during the change.
  const double rim = (1 - error) * opacity;
  if (rim > 0)
    paint::stroke_outline(
        outline, 1, gradient(angle, white().opacity(float(0.16 * rim)), white().opacity(float(0.07 * rim))),
        window);
  if (error > 0)
    paint::stroke_outline(outline, 1,
                          gradient(angle, error_color(float(clamp01(0.62 * opacity * error))),
                                   error_color(float(clamp01(0.32 * opacity * error)))),
                          window);
}

void paint(const GlowFrame& frame, const GlowLayout& layout, const GlowPaintOptions& options,
           Window& window) {
  // Also rejects NaN. The field's column colours divide by the length, so it must be positive from
  // here on.
  if (!(layout.length > 0)) return;
  const double alive = clamp01(frame.alive), err = clamp01(frame.error), level = clamp01(frame.level);
  const double enter = unit(frame.enter), x = unit(frame.exit);
  // The fade is a smoothstep that ends at 65 percent of the exit: x = 0.325 gives 0.5, and from x
  // = 0.65 on it is 0.
  const double c = clamp01(x / 0.65);
  const double fade = 1 - c * c * (3 - 2 * c);
  const double visible = (1 - err) * alive;
  if (alive > 0) {
    const auto heights = bar_heights(frame, fade);
    if (err < 1 && options.intensity > 0)
      paint_field(frame, layout, level, visible, fade, options.intensity, alive, window);
    if (options.show_panel) {
      // The panel grows from 94 to 100 percent with an ease-out on entering and shrinks back as
      // fade drops.
      const double grown = 1 - std::pow(1 - enter, 3);
      Panel{frame.clock, level, 0.94 + 0.06 * fade * grown, err, frame.card_height, true}.paint(
          layout, window, alive);
      if (err < 1) paint_bars(frame, layout, heights, level, visible, options.tip_fade, window);
    }
  }
  if (alive < 1 && options.show_panel) paint_paused(frame, layout, err, alive, window);
}

}  // namespace tavrin::features::recording::edge_glow::renderer
