#pragma once
// The words chart's curve: monotone cubic interpolation (Steffen's method).

#include <vector>

#include "interface/framework/geometry.h"
#include "interface/framework/scene.h"

namespace tavrin::features::stats {

struct CurveSegment {
  framework::Point control_a, control_b, to;
  friend bool operator==(const CurveSegment&, const CurveSegment&) = default;
};

// One cubic piece per gap between neighbours (x increasing); none for fewer than two points.
std::vector<CurveSegment> monotone_curve(const std::vector<framework::Point>& points);
// Appends the curve to a path whose current position is the first point.
void trace_curve(framework::Path& path, const std::vector<framework::Point>& points);

}  // namespace tavrin::features::stats
