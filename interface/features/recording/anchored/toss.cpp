/*
 * Steps the state of a thrown panel through its phases. While held, the panel trails the pointer
 * and predict() names the edge a slow release would choose; release() picks the target and starts
 * either a curved flight or, when already at rest there, the docking at once. From then on step()
 * alone moves the phases forward, from Flying through Docking and Docked to Done. Times are in
 * seconds and speeds in area units per second, and every frame's velocity is measured from the
 * distance the panel really moved.
 */
#include "interface/features/recording/anchored/toss.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrin::features::recording::anchored::toss {

namespace {
constexpr double kPi = std::numbers::pi;
// Below this speed a release places the panel by position; from it upwards the direction of the
// throw decides.
constexpr double kThrowSpeed = 300;
constexpr double kMaxSpeed = 2800;

double length(Point p) { return std::hypot(p.x, p.y); }
Point towards(Point from, Point to, double fraction) {
  return {from.x + (to.x - from.x) * fraction, from.y + (to.y - from.y) * fraction};
}
// Brings an angle into [−π, π) so that a turn takes the short way: 3π/2 becomes −π/2. fmod keeps
// the sign of its dividend, hence the correction for negative remainders.
double wrap_pi(double a) {
  double r = std::fmod(a + kPi, 2 * kPi);
  if (r < 0) r += 2 * kPi;
  return r - kPi;
}
}  // namespace

// Kept at 1 or more because nearest_edge divides by it.
double TossArea::usable_height() const { return std::max(height - top, 1.0); }

Point rest_point(Edge edge, const TossArea& a) {
  switch (edge) {
    case Edge::bottom: return {a.width / 2, a.height - 40};
    case Edge::left: return {40, a.side_y};
    case Edge::right: return {a.width - 40, a.side_y};
    case Edge::top: return {a.width / 2, a.top + 40};
  }
  return {a.width / 2, a.height - 40};
}

double edge_angle(Edge edge) {
  switch (edge) {
    case Edge::bottom: return 0;
    case Edge::left: return kPi / 2;
    case Edge::right: return -kPi / 2;
    case Edge::top: return kPi;
  }
  return 0;
}

Point edge_normal(Edge edge) {
  switch (edge) {
    case Edge::bottom: return {0, 1};
    case Edge::left: return {-1, 0};
    case Edge::right: return {1, 0};
    case Edge::top: return {0, -1};
  }
  return {0, 1};
}

// Overshoots on purpose: near p = 0.31 the cosine is −1 and the result about 1.11, so lift can
// exceed 1 while the panel is picked up.
double pop(double p) {
  if (p <= 0) return 0;
  if (p >= 1) return 1;
  return 1 - std::exp(-7 * p) * std::cos(10 * p);
}

// `root` is √28 and `ratio` is 6/√28, which makes the curve start with zero slope. It peaks at
// about 1.03 near r = 0.59, so the lift derived from it dips slightly below 0.
double settle(double r) {
  if (r <= 0) return 0;
  if (r >= 1) return 1;
  constexpr double root = 5.291502622129181, ratio = 1.1338934190276817;
  return 1 - std::exp(-6 * r) * (std::cos(root * r) + ratio * std::sin(root * r));
}

// Distances are fractions of the area, so width and height compare fairly. In a 1000 by 800 area
// with top 0, (950, 400) is 0.05 from the right and picks it; the centre is 0.5 from all four and
// keeps dock_edge. On a tie a side edge wins.
Edge Toss::nearest_edge(Point p) const {
  const double w = area.width, u = area.usable_height();
  const double bottom = (area.height - p.y) / u, top = (p.y - area.top) / u;
  const double left = p.x / w, right = (w - p.x) / w;
  const Edge side = left > right ? Edge::right : Edge::left;
  const double side_d = std::min(left, right);
  if (std::min({bottom, top, side_d}) < 0.2) {
    if (bottom < std::min(top, side_d)) return Edge::bottom;
    if (top < side_d) return Edge::top;
    return side;
  }
  return dock_edge;
}

void Toss::predict(Point v) {
  if (phase != TossPhase::Held || !held) return;
  if (length(v) >= kThrowSpeed) {
    predicted_edge.reset();
    return;
  }
  const Edge e = nearest_edge(*held);
  if (e != dock_edge) {
    predicted_edge = e;
    // Kept after predicted_edge is cleared, so the highlight can fade out where it was.
    last_predicted_edge = e;
  } else {
    predicted_edge.reset();
  }
}

void Toss::release(Point v) {
  if (phase != TossPhase::Held) return;
  const Point p = held.value_or(position);
  const double speed = length(v);
  Point stored = v;
  if (speed > kMaxSpeed) stored = {v.x * kMaxSpeed / speed, v.y * kMaxSpeed / speed};
  Edge target;
  if (speed < kThrowSpeed) {
    target = nearest_edge(p);
  } else {
    const double u = area.usable_height();
    const Point c{area.width / 2, area.top + u / 2};
    // The throw is aimed from a point pulled 40 % towards the centre, which weakens the pull of an
    // edge the pointer is already close to.
    const Point g{c.x + 0.6 * (p.x - c.x), c.y + 0.6 * (p.y - c.y)};
    const double dx = v.x > 0 ? area.width - g.x : g.x;
    const double dy = v.y > 0 ? area.height - g.y : g.y - area.top;
    // Compares the times to reach the two edges, cross-multiplied so that a zero component needs
    // no division. From the centre of a 1000 by 800 area, v = (600, 300) gives 500·300 < 400·600,
    // so the side edge comes first and the target is right.
    if (dx * std::abs(v.y) >= dy * std::abs(v.x))
      target = v.y > 0 ? Edge::bottom : Edge::top;
    else
      target = v.x > 0 ? Edge::right : Edge::left;
  }
  target_edge = target;
  held.reset();
  predicted_edge.reset();
  velocity = stored;
  const Point rest = rest_point(target, area);
  const double d = std::hypot(rest.x - position.x, rest.y - position.y);
  if (speed < kThrowSpeed && d < 2) {
    phase = TossPhase::Docking;
    // Docking turns from this angle, so it must be captured on both ways into that phase.
    angle_start = angle;
    return;
  }
  TossFlight f;
  f.start = position;
  // The curve bends towards where the throw would be after 0.14 s, kept 31 inside the area, half
  // the lifted body's 62. std::clamp needs the area to be at least 62 wide and 62 high below its
  // top.
  f.control = {std::clamp(position.x + 0.14 * stored.x, 31.0, area.width - 31),
               std::clamp(position.y + 0.14 * stored.y, area.top + 31, area.height - 31)};
  f.end = rest;
  f.duration = std::clamp(d / 1600 + 0.18, 0.3, 0.62);
  flight = f;
  phase = TossPhase::Flying;
}

void Toss::step(double dt) {
  // Written as a negation so that a NaN step is refused too; a zero step would divide by zero in
  // the velocity below.
  if (!(dt > 0) || phase == TossPhase::Done) return;
  impact = std::max(impact - 2.6 * dt, 0.0);
  highlight = std::clamp(highlight + (predicted_edge ? dt : -dt) / 0.15, 0.0, 1.0);
  const Point before = position;
  bool docked_now = false;
  switch (phase) {
    case TossPhase::Held:
      progress = std::min(progress + 2 * dt, 1.0);
      lift = pop(progress);
      // An exponential approach gives the same motion at any frame rate: at 1/60 s it closes about
      // 37 % of the gap.
      if (held) position = towards(position, *held, 1 - std::exp(-28 * dt));
      break;
    case TossPhase::Flying: {
      progress = std::min(progress + 2 * dt, 1.0);
      lift = pop(progress);
      if (!flight) break;
      flight->elapsed += dt;
      const double u = std::min(flight->elapsed / flight->duration, 1.0);
      const double e = 1 - std::pow(1 - u, 3);
      // Weights of a quadratic Bézier curve, taken at the eased time so the flight starts fast and
      // slows into the edge.
      const double a = (1 - e) * (1 - e), b = 2 * e * (1 - e), c = e * e;
      position = {a * flight->start.x + b * flight->control.x + c * flight->end.x,
                  a * flight->start.y + b * flight->control.y + c * flight->end.y};
      if (u >= 1) {
        impact_direction = edge_normal(target_edge);
        impact = std::max(impact, 0.4);
        angle_start = angle;
        flight.reset();
        phase = TossPhase::Docking;
      }
      break;
    }
    case TossPhase::Docking: {
      progress = std::max(progress - dt / 0.75, 0.0);
      const double s = settle(1 - progress);
      lift = 1 - s;
      const Point rest = rest_point(target_edge, area);
      position = towards(position, rest, 1 - std::exp(-18 * dt));
      // The turn completes once the settle curve reaches 0.625, well before the panel has finished
      // shrinking into place.
      const double a = std::clamp(1.6 * s, 0.0, 1.0);
      const double eased = a < 0.5 ? 4 * a * a * a : 1 - std::pow(2 - 2 * a, 3) / 2;
      angle = angle_start + eased * wrap_pi(edge_angle(target_edge) - angle_start);
      // Both the squash and the settling must have run out before the exact rest values are set,
      // which hides the last small step.
      if (impact <= 0 && progress <= 0) {
        phase = TossPhase::Docked;
        lift = 0;
        position = rest;
        angle = edge_angle(target_edge);
        velocity = {0, 0};
        docked_now = true;
      }
      break;
    }
    case TossPhase::Docked:
      // Returns before the velocity is measured; the fade to Done takes 0.25 s.
      fade = std::min(fade + 4 * dt, 1.0);
      velocity = {0, 0};
      if (fade >= 1) phase = TossPhase::Done;
      return;
    case TossPhase::Done: return;
  }
  if (!docked_now) velocity = {(position.x - before.x) / dt, (position.y - before.y) / dt};
}

}  // namespace tavrin::features::recording::anchored::toss
