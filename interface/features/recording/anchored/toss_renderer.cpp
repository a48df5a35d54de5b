/*
 * Draws a Toss for one frame without changing it. The lift blends everything between two looks: a
 * bar docked along its edge, and a round wobbling blob while carried. Body size, squash and
 * stretch give one outline in window coordinates, which then serves the shadow, the fill, the
 * clipping of the glow and the ring. The bars are planned separately in body space, fitted inside
 * the body and then placed with the same transform, so they deform along with it. The microphone
 * is drawn by its own function and shrinks away as the panel lifts.
 */
#include "interface/features/recording/anchored/toss_renderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "interface/features/recording/edge_glow/palette.h"
#include "interface/features/recording/edge_glow/renderer.h"
#include "interface/features/recording/paint.h"
#include "interface/framework/window.h"

namespace tavrin::features::recording::anchored::toss_renderer {

using namespace framework;
using edge_glow::GlowFrame;
using edge_glow::kSegments;
using toss::Edge;
using toss::TossPhase;

namespace {

constexpr double kPi = std::numbers::pi;

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
// The raw lift overshoots 1 and dips below 0; opacities and blends use this clamped value, while
// body_of takes the raw one for its size.
double lifted(const Toss& t) { return clamp01(t.lift); }
double speed(const Toss& t) { return std::hypot(t.velocity.x, t.velocity.y); }
// Takes 24 % of the area's width, reaching the limit of 300 at a width of 1250.
double bar_length(const Toss& t) { return std::min(std::max(t.area.width, 0.0) * 0.24, 300.0); }
bool lengthwise(Edge e) { return e == Edge::bottom || e == Edge::top; }

Linear diag(double a, double b) { return {a, 0, 0, b}; }
// R(a) × D × R(−a): scaled by `along` in the direction a and by `across` across it.
Linear scaled_along(double a, double along, double across) {
  return rotation(a).then(diag(along, across)).then(rotation(-a));
}

Point shadow_rest_offset(Edge e) {
  switch (e) {
    case Edge::bottom: return {0, 8};
    case Edge::left: return {-8, 0};
    case Edge::right: return {8, 0};
    case Edge::top: return {0, -8};
  }
  return {0, 8};
}
// In degrees, unlike toss::edge_angle, whose directions it repeats.
double ring_angle(Edge e) {
  switch (e) {
    case Edge::bottom: return 0;
    case Edge::left: return 90;
    case Edge::right: return -90;
    case Edge::top: return 180;
  }
  return 0;
}
Point inward(Edge e) {
  const Point n = toss::edge_normal(e);
  return {-n.x, -n.y};
}

Hsla panel_colour() { return {60.f / 360.f, 1.f / 7.f, 0.041176f, 0.92f}; }
Hsla highlight_colour(float a) { return {0.2191358f, 0.3970588f, 0.7333333f, a}; }

// Needs at least one point, since it starts from the first.
Bounds box_of(const std::vector<Point>& points) {
  double x0 = points.front().x, x1 = x0, y0 = points.front().y, y1 = y0;
  for (const auto& p : points) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  return {{float(x0), float(y0)}, {float(std::max(x1 - x0, 0.0)), float(std::max(y1 - y0, 0.0))}};
}

void paint_highlight(const Toss& t, Window& window) {
  // Uses the last predicted edge, not the current one, because the prediction is already cleared
  // while the highlight fades.
  if (!t.last_predicted_edge) return;
  const double intensity = lifted(t) * t.highlight;
  if (!(intensity > 0)) return;
  const float alpha = float(std::min(0.85 * intensity, 1.0));
  const double w = t.area.width, h = t.area.height, top = t.area.top;
  Point a, b;
  switch (*t.last_predicted_edge) {
    case Edge::bottom: a = {140, h - 4}, b = {w - 140, h - 4}; break;
    case Edge::top: a = {140, top + 4}, b = {w - 140, top + 4}; break;
    case Edge::left: a = {4, top + 50}, b = {4, h - 50}; break;
    case Edge::right: a = {w - 4, top + 50}, b = {w - 4, h - 50}; break;
  }
  QuadPrim q;
  // Widens the line by 2 on each side into a bar 4 thick, which the corner radius of 2 rounds off
  // fully.
  q.bounds = {{float(std::min(a.x, b.x) - 2), float(std::min(a.y, b.y) - 2)},
              {float(std::abs(b.x - a.x) + 4), float(std::abs(b.y - a.y) + 4)}};
  q.background = Fill::solid(highlight_colour(alpha));
  q.corner_radii = Corners::all(2);
  window.paint(std::move(q));
}

// Signed distance from a rounded box centred on the origin, negative inside. With hw 30, hh 20 and
// r 10, the centre gives −20 and the point (30, 20) gives √200 − 10, about 4.1, as the rounding
// cuts that corner off.
double rounded_box_distance(Point p, double hw, double hh, double r) {
  const double qx = std::abs(p.x) - (hw - r), qy = std::abs(p.y) - (hh - r);
  return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
}

}  // namespace

// The matrix product with this one on the left. The order matters: for column vectors the
// right-hand factor acts first.
Linear Linear::then(const Linear& o) const {
  return {xx * o.xx + xy * o.yx, xx * o.xy + xy * o.yy, yx * o.xx + yy * o.yx, yx * o.xy + yy * o.yy};
}

Linear rotation(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {c, -s, s, c};
}

// Relies on the order of the TossPhase values. At full lift the body is 62 by 62 for every edge,
// so swapping the edge on landing does not show there.
Edge shape_edge(const Toss& t) { return t.phase >= TossPhase::Docking ? t.target_edge : t.dock_edge; }

Body body_of(const Toss& t) {
  // The size follows the raw lift so that its overshoot is visible as a bounce; the radius and the
  // wobble use the clamped one.
  const double l = lifted(t), lambda = t.lift;
  const double rest = bar_length(t) + 44;
  const bool along = lengthwise(shape_edge(t));
  const double w0 = along ? rest : 59, h0 = along ? 59 : rest;
  Body b;
  // The floor catches the overshoot: a resting length of 344 at lift 1.1 would give 344 − 282·1.1
  // = 33.8 and is held at 37.2.
  b.width = std::max(w0 + (62 - w0) * lambda, 37.2);
  b.height = std::max(h0 + (62 - h0) * lambda, 37.2);
  // Grows from 18 to 31, which is half of 62 and so makes a circle at full lift. It may not exceed
  // half a side, or the straight parts of the outline would get negative lengths.
  b.radius = std::min({18 + 13 * l, b.width / 2, b.height / 2});
  // Zero when docked, so the resting outline is still; at full lift it runs from 1.4 up to about
  // 4.8 with speed.
  b.amplitude = (std::min(speed(t), 2400.0) / 700 + 1.4) * l;
  return b;
}

Linear body_transform(const Toss& t) {
  Linear q;
  if (t.impact > 0) {
    // Flattens the body against the edge it hit: an impact of 0.4 gives k = 0.136, so 0.864 along
    // the blow and 1.136 across it.
    const double k = 0.34 * t.impact;
    q = scaled_along(std::atan2(t.impact_direction.y, t.impact_direction.x), 1 - k, 1 + k);
  }
  Linear s;
  // Stretches along the motion and thins by the inverse, keeping the area: at full lift a speed of
  // 1300 gives 1.25 by 0.8. The limit is 1.5.
  const double stretch = std::min(speed(t) / 2600, 1.0) * 0.5 * lifted(t);
  if (stretch > 0) s = scaled_along(std::atan2(t.velocity.y, t.velocity.x), 1 + stretch, 1 / (1 + stretch));
  return q.then(s);
}

// Walks the rounded rectangle in 160 steps of equal length, from the left end of the top edge
// through each side and corner in turn, and pushes every point out or in along its normal by a
// moving wave.
std::vector<Point> gooey_outline(double w, double h, double r, double t, double amplitude) {
  struct Segment {
    bool arc;
    Point start;   // edge start, or arc centre
    Point dir;     // edge direction
    double angle;  // arc start
    double length;
    Point normal;
  };
  const double hw = w / 2, hh = h / 2, arc = r * kPi / 2;
  const Segment segs[8] = {
      {false, {r - hw, -hh}, {1, 0}, 0, w - 2 * r, {0, -1}},  {true, {hw - r, r - hh}, {}, -kPi / 2, arc, {}},
      {false, {hw, r - hh}, {0, 1}, 0, h - 2 * r, {1, 0}},    {true, {hw - r, hh - r}, {}, 0, arc, {}},
      {false, {hw - r, hh}, {-1, 0}, 0, w - 2 * r, {0, 1}},   {true, {r - hw, hh - r}, {}, kPi / 2, arc, {}},
      {false, {-hw, hh - r}, {0, -1}, 0, h - 2 * r, {-1, 0}}, {true, {r - hw, r - hh}, {}, kPi, arc, {}},
  };
  double total = 0;
  for (const auto& s : segs) total += s.length;
  std::vector<Point> out;
  out.reserve(160);
  for (int i = 0; i < 160; ++i) {
    double s = i / 160.0 * total;
    // Finds the segment holding distance s; stopping at 7 keeps a rounding error at the end from
    // running past the table.
    int k = 0;
    while (k < 7 && s > segs[k].length) s -= segs[k++].length;
    const Segment& seg = segs[k];
    // Straight parts have no length when the radius is half the side, hence the test before
    // dividing.
    const double f = seg.length > 0 ? std::clamp(s / seg.length, 0.0, 1.0) : 0;
    Point base, normal;
    if (seg.arc) {
      const double phi = seg.angle + f * kPi / 2;
      normal = {std::cos(phi), std::sin(phi)};
      base = {seg.start.x + r * normal.x, seg.start.y + r * normal.y};
    } else {
      base = {seg.start.x + seg.dir.x * f * seg.length, seg.start.y + seg.dir.y * f * seg.length};
      normal = seg.normal;
    }
    const double theta = std::atan2(base.y, base.x);
    // The multiples of theta are whole numbers, so the wave joins up where atan2 jumps from π to
    // −π. The two parts travel in opposite directions and together stay within the amplitude.
    const double d = amplitude * (0.6 * std::sin(7 * t + 3 * theta) + 0.4 * std::sin(5 * theta - 5.3 * t));
    out.push_back({base.x + normal.x * d, base.y + normal.y * d});
  }
  return out;
}

std::array<BarPlan, kSegments> bar_plans(const Toss& t, const GlowFrame& frame) {
  std::array<BarPlan, kSegments> plans{};
  const double l = lifted(t);
  const Body body = body_of(t);
  const double l0 = bar_length(t);
  // The spacing goes from the resting length split over 48 bars to a fixed 4.87 when lifted. The
  // literals 48 and 23.5 belong to kSegments and must change with it.
  const double gap = l0 / 48 + (4.871428571428572 - l0 / 48) * l;
  const double b = gap / 2;
  const double hmax = 24.5 - 7.14 * l;
  double a0 = 0.14 * frame.level + 0.86;
  a0 += (0.92 - a0) * l;
  const Linear turn = rotation(t.angle);
  // The direction a bar's length points in once the panel has turned.
  const Point axis = turn.apply({0, 1});
  const double p = clamp01(frame.processing), clock = frame.clock;
  auto fits = [&](Point c, double half) {
    // A bar has round ends of radius b/2, so it fits when the centres of both ends lie at least
    // b/2 inside the body.
    const double reach = half - b / 2;
    const Point up{c.x + axis.x * reach, c.y + axis.y * reach},
        down{c.x - axis.x * reach, c.y - axis.y * reach};
    return rounded_box_distance(up, body.width / 2, body.height / 2, body.radius) <= -b / 2 &&
           rounded_box_distance(down, body.width / 2, body.height / 2, body.radius) <= -b / 2;
  };
  for (int i = 0; i < kSegments; ++i) {
    BarPlan& plan = plans[std::size_t(i)];
    plan.centre_x = (i - 23.5) * gap;
    plan.width = b;
    // Only the middle eight bars, 20 to 27, stay at full lift; the others have faded out by a lift
    // of about 0.56.
    plan.alpha = std::abs(i - 23.5) <= 4 ? a0 : a0 * std::max(1 - 1.8 * l, 0.0);
    if (!(plan.alpha > 0)) continue;
    const Point c = turn.apply({plan.centre_x, 0});
    if (!(rounded_box_distance(c, body.width / 2, body.height / 2, body.radius) <= -b / 2)) continue;
    double usable = hmax;
    if (!fits(c, hmax)) {
      // Bisects for the longest half height that fits. `lo` starts at b/2, where both ends meet at
      // the centre just tested, and keeps fitting throughout; 16 halvings bring the error below
      // 0.001.
      double lo = b / 2, hi = hmax;
      for (int step = 0; step < 16; ++step) {
        const double mid = (lo + hi) / 2;
        (fits(c, mid) ? lo : hi) = mid;
      }
      usable = lo;
    }
    if (!(usable > 0)) continue;
    const double u = (i + 0.5) / 48;
    // Near 1 in the middle and falling towards the ends: about 0.03 for bar 0. It tapers the row.
    const double envelope = 1 - std::pow(std::min(2 * std::abs(u - 0.5), 1.0), 1.4);
    const double w = 2 * kPi * u;
    const double level = clamp01(frame.segments[std::size_t(i)]);
    const double level_part = std::min((0.78 + 0.22 * 0.5 *
                                                   ((0.5 * std::sin(5.7 * w + 2.3 * clock) + 0.5) +
                                                    (0.5 * std::sin(3.1 * w - 3.4 * clock) + 0.5))) *
                                           (1 + 0.06 * (std::sin(0.34 * i) + std::sin(0.14 * i + 0.9))) *
                                           (0.3 + 0.7 * envelope) * level * 19,
                                       19.0);
    // Listening and processing heights are cross-faded by p. Each has a base of 2, so silent bars
    // remain visible as short stubs.
    const double listening =
        (level_part + (0.4 + 0.6 * envelope) * (0.5 * std::sin(1.3 * w - 2.6 * clock) + 0.5) * 3.5 + 2) *
        (1 - p);
    const double wave = 0.5 * std::sin(1.25 * w - 4.4 * clock) + 0.5;
    const double processing = (wave * wave * 9 * (0.35 + 0.65 * envelope) + 2) * p;
    plan.half_height = std::min(listening + processing, usable);
    // Reached only when no test above skipped the bar; paint_panel goes by this flag.
    plan.drawn = true;
  }
  return plans;
}

std::vector<Strip> clip_strips(const std::vector<Point>& outline, double scale) {
  std::vector<Strip> strips;
  if (outline.size() < 3 || !(scale > 0)) return strips;
  double y0 = outline.front().y, y1 = y0;
  for (const auto& p : outline) y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  const long first = long(std::floor(y0 * scale)), last = long(std::ceil(y1 * scale));
  for (long k = first; k < last; ++k) {
    // One strip per device pixel row, inset by a hundredth of a pixel so that rounding does not
    // spill it into the neighbouring row.
    const double top = double(k) / scale + 0.01 / scale, bottom = double(k + 1) / scale - 0.01 / scale;
    const double y = (top + bottom) / 2;
    double left = 0, right = 0;
    bool crossed = false;
    for (std::size_t i = 0; i < outline.size(); ++i) {
      const Point a = outline[i], b = outline[(i + 1) % outline.size()];
      // Counts an edge only when its ends lie on different sides, which skips horizontal edges and
      // so keeps the division below from meeting zero.
      if ((a.y <= y) == (b.y <= y)) continue;
      const double x = a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x);
      if (!crossed) left = right = x, crossed = true;
      // Only the outermost crossings are kept, so each row becomes a single span.
      left = std::min(left, x), right = std::max(right, x);
    }
    if (!crossed) continue;
    if (!strips.empty()) {
      Strip& prev = strips.back();
      // Rows whose ends barely move are merged to save masks. The merged strip takes the overlap
      // of both spans, so it does not reach beyond either.
      if (std::abs(prev.x - left) <= 0.25 && std::abs(prev.x + prev.width - right) <= 0.25) {
        const double l = std::max(prev.x, left), r = std::min(prev.x + prev.width, right);
        prev = {l, prev.y, r - l, bottom - prev.y};
        continue;
      }
    }
    strips.push_back({left, top, right - left, bottom - top});
  }
  return strips;
}

void paint_panel(const Toss& t, const GlowFrame& frame, Window& window) {
  paint_highlight(t, window);
  const double l = lifted(t);
  const Edge e = shape_edge(t);
  const Body body = body_of(t);
  const Linear m = body_transform(t);
  auto outline =
      gooey_outline(body.width, body.height, std::max(body.radius, 0.0), frame.clock, body.amplitude);
  // From here on the outline is in window coordinates; adding the position again would shift it
  // twice.
  for (auto& p : outline) {
    const Point q = m.apply(p);
    p = {q.x + t.position.x, q.y + t.position.y};
  }
  const Bounds box = box_of(outline);
  const Point rest = shadow_rest_offset(e);
  // Docked, the shadow falls 8 towards the edge; lifted, 8 straight down. Halfway up from the left
  // edge it is (−4, 4) before the transform.
  const Point offset = m.apply({rest.x * (1 - l), 8 * l + rest.y * (1 - l)});
  const float corner = std::min({float(body.radius), box.size.width / 2, box.size.height / 2});
  window.paint(ShadowPrim{box, Corners::all(corner),
                          BoxShadow{black().opacity(0.45f), {float(offset.x), float(offset.y)}, 16, 0}});
  paint::fill_outline(outline, panel_colour(), window);

  // The glow, clipped to the body strip by strip.
  const double level = frame.level;
  const Hsla glow =
      edge_glow::palette::to_hsla(edge_glow::palette::flowing_color(0.5, frame.clock, 0.35, 0.85, level),
                                  float(clamp01((0.22 * level + 0.18) * 0.7)));
  const double radius = std::max(body.width, body.height) / 2;
  const double depth = lengthwise(e) ? body.height : body.width;
  const Point n = toss::edge_normal(e);
  // The glow sits on the edge side of the body when docked and moves to its centre as the panel
  // lifts.
  const Point c = m.apply({n.x * depth / 2 * (1 - l), n.y * depth / 2 * (1 - l)});
  const Point centre{t.position.x + c.x, t.position.y + c.y};
  const Point u{radius * m.xx, radius * m.xy}, v{radius * m.yx, radius * m.yy};
  // Masks are rectangles, so the glow is painted once per strip to follow the outline; each push
  // needs its pop.
  for (const Strip& s : clip_strips(outline, window.scale_factor())) {
    window.push_content_mask({{float(s.x), float(s.y)}, {float(s.width), float(s.height)}});
    paint::paint_radial(false, u, v, glow, window, centre);
    window.pop_content_mask();
  }

  // The bars.
  const auto stops = edge_glow::renderer::bar_gradient(frame.clock, level);
  // Combines the panel's turn with the body's own transform, so bars tilt with the turn and squash
  // with the body.
  const Linear place = m.then(rotation(t.angle));
  // Must match the formula in bar_plans: dividing plan.alpha by it leaves just the fade of the
  // outer bars.
  double a0 = 0.14 * level + 0.86;
  a0 += (0.92 - a0) * l;
  const auto plans = bar_plans(t, frame);
  for (int i = 0; i < kSegments; ++i) {
    const BarPlan& plan = plans[std::size_t(i)];
    if (!plan.drawn) continue;
    const double b = plan.width;
    auto capsule = paint::rounded_rect_outline(
        {{plan.centre_x - b / 2, -plan.half_height}, b, 2 * plan.half_height}, b / 2);
    for (auto& p : capsule) {
      const Point q = place.apply(p);
      p = {q.x + t.position.x, q.y + t.position.y};
    }
    const double u01 = (i + 0.5) / 48;
    const auto rgb = edge_glow::renderer::sample(stops, u01);
    const Hsla colour = edge_glow::palette::to_hsla(rgb, 1);
    // The halo fades to nothing at a lift of 0.375, after which its shadows are skipped
    // altogether.
    if (l < 0.375) {
      const float a = float(clamp01((1 - l / 0.375) * (plan.alpha / a0) * (0.4 * level + 0.35)));
      window.paint(ShadowPrim{box_of(capsule), Corners::all(float(b / 2)),
                              BoxShadow{colour.opacity(a), {0, 0}, float(4 * level + 5), 0}});
    }
    paint::fill_outline(capsule, colour.opacity(float(std::min(plan.alpha, 1.0))), window);
  }

  // The ring.
  paint::stroke_outline(outline, 1,
                        Fill::linear_gradient(float(180 + ring_angle(e) * (1 - l)),
                                              {white().opacity(0.16f), 0}, {white().opacity(0.07f), 1}),
                        window);
}

void paint_microphone(const Toss& t, Window& window) {
  const double a = lifted(t);
  // Serves as both size and visibility: it would reach 0 at a lift of 0.8, and drawing stops a
  // little earlier, at 0.784.
  const double k = std::max(1 - 1.25 * a, 0.0);
  if (k <= 0.02) return;
  const Point in = inward(shape_edge(t));
  // Docked, the centre lies 53.5 inward: half the body's 59, a gap of 10 and the button's radius
  // of 14. The distance closes as the panel lifts.
  const Point centre{t.position.x + in.x * 53.5 * (1 - a), t.position.y + in.y * 53.5 * (1 - a)};
  const double c = 14 * k;
  const Bounds square{{float(centre.x - c), float(centre.y - c)}, {float(2 * c), float(2 * c)}};
  window.paint(ShadowPrim{square, Corners::all(float(c)),
                          BoxShadow{black().opacity(0.4f), {0, float(5 * k)}, float(10 * k), 0}});
  QuadPrim q;
  q.bounds = square;
  q.background = Fill::solid(panel_colour());
  q.corner_radii = Corners::all(float(c));
  window.paint(std::move(q));
  // Inset by half the stroke's width so that the ring lies inside the circle.
  const auto ring = paint::rounded_rect_outline(
      {{centre.x - c + k / 2, centre.y - c + k / 2}, 2 * c - k, 2 * c - k}, c - k / 2);
  paint::stroke_outline(ring, float(k),
                        Fill::linear_gradient(180, {white().opacity(0.16f), 0}, {white().opacity(0.07f), 1}),
                        window);
  const framework::Point at{float(centre.x), float(centre.y)};
  // Laid out at full size and scaled about the centre, so the icon shrinks in step with the
  // circle.
  window.paint_svg({{at.x - 6.5f, at.y - 6.5f}, {13, 13}}, "icons/mic.svg", white().opacity(0.85f),
                   TransformationMatrix::scale(float(k), float(k)).about(at));
}

}  // namespace tavrin::features::recording::anchored::toss_renderer
