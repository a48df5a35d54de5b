/*
 * Computes a tangent at each point and turns each gap into a Bézier piece that does not overshoot
 * its two ends.
 */
#include "interface/features/kit/stats/chart_geometry.h"

#include <algorithm>
#include <cmath>

namespace tavrin::features::stats {

namespace {
double sign(double v) { return v < 0 ? -1 : 1; }
}  // namespace

std::vector<CurveSegment> monotone_curve(const std::vector<framework::Point>& p) {
  const std::size_t n = p.size();
  if (n <= 1) return {};
  std::vector<double> t(n, 0);
  auto slope = [&](std::size_t a, std::size_t b) {
    return (static_cast<double>(p[b].y) - p[a].y) / (static_cast<double>(p[b].x) - p[a].x);
  };
  if (n == 2) {
    t[0] = t[1] = slope(0, 1);
  } else {
    for (std::size_t i = 1; i + 1 < n; ++i) {
      const double h0 = static_cast<double>(p[i].x) - p[i - 1].x,
                   h1 = static_cast<double>(p[i + 1].x) - p[i].x;
      const double s0 = (static_cast<double>(p[i].y) - p[i - 1].y) / h0;
      const double s1 = (static_cast<double>(p[i + 1].y) - p[i].y) / h1;
      const double q = (s0 * h1 + s1 * h0) / (h0 + h1);
      // Slopes of opposite sign cancel, so a peak or dip gets a flat tangent. Otherwise the
      // smallest candidate is doubled: for (0,0), (1,1), (2,4) the slopes are 1 and 3, q is 2, and
      // the tangent is 2 * min(1, 3, 1) = 2.
      const double v = (sign(s0) + sign(s1)) * std::min({std::abs(s0), std::abs(s1), 0.5 * std::abs(q)});
      // Points with equal x can give 0/0, and a NaN here would spread into the control points.
      t[i] = std::isnan(v) ? 0 : v;
    }
    // The end tangents follow from the end gap's slope and the inner tangent: in the example
    // above, (3 * 1 - 2) / 2 = 0.5.
    t[0] = p[1].x != p[0].x ? (3 * slope(0, 1) - t[1]) / 2 : t[1];
    t[n - 1] = p[n - 1].x != p[n - 2].x ? (3 * slope(n - 2, n - 1) - t[n - 2]) / 2 : t[n - 2];
  }
  std::vector<CurveSegment> out;
  out.reserve(n - 1);
  for (std::size_t a = 0; a + 1 < n; ++a) {
    const std::size_t b = a + 1;
    // Control points sit a third of the gap from each end, along that end's tangent, which makes
    // the cubic leave and arrive with those slopes.
    const double d = (static_cast<double>(p[b].x) - p[a].x) / 3;
    out.push_back({{static_cast<float>(p[a].x + d), static_cast<float>(p[a].y + d * t[a])},
                   {static_cast<float>(p[b].x - d), static_cast<float>(p[b].y - d * t[b])},
                   p[b]});
  }
  return out;
}

void trace_curve(framework::Path& path, const std::vector<framework::Point>& points) {
  for (const auto& s : monotone_curve(points)) path.cubic_to(s.control_a, s.control_b, s.to);
}

}  // namespace tavrin::features::stats
