/*
 * Evaluates easing curves by solving the curve's x for the progress, then reading y at that point.
 */
#include "interface/theme/motion.h"

#include <algorithm>
#include <cmath>

namespace tavrin::theme::motion {

float cubic_bezier(float x1, float y1, float x2, float y2, float progress) {
  const float x = std::clamp(progress, 0.f, 1.f);
  float t = x;
  for (int i = 0; i < 8; ++i) {
    const float u = 1 - t;
    const float err = 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t - x;
    if (std::abs(err) < 0.00001f) break;
    const float slope = 3 * u * u * x1 + 6 * u * t * (x2 - x1) + 3 * t * t * (1 - x2);
    // A nearly flat curve would make the Newton step divide by almost zero, so the current t is
    // kept.
    if (std::abs(slope) < 0.000001f) break;
    t = std::clamp(t - err / slope, 0.f, 1.f);
  }
  const float u = 1 - t;
  return 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t;
}

float ease_in_out(float p) { return cubic_bezier(0.42f, 0, 0.58f, 1, p); }
float ease_out(float p) { return cubic_bezier(0, 0, 0.58f, 1, p); }
// At t = 0.25 and t = 0.75 both halves ask for ease_in_out(0.5), which is 0.5.
float ease_in_out_there_and_back(float t) { return t < 0.5f ? ease_in_out(2 * t) : ease_in_out(2 * (1 - t)); }

}  // namespace tavrin::theme::motion
