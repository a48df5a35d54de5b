/*
 * Turns elapsed seconds into progress, by a spring formula or by a duration with an easing. Each
 * answer depends on the given time alone, so frames may be skipped.
 */
#include "interface/framework/animation.h"

#include <cmath>

namespace tavrin::framework {

float Spring::position(float t) const {
  if (t <= 0) return 0;
  const float w0 = std::sqrt(stiffness / mass);
  const float zeta = damping / (2 * std::sqrt(stiffness * mass));
  float x;  // displacement from the target, starting at -1 with no velocity
  if (zeta < 1) {
    const float wd = w0 * std::sqrt(1 - zeta * zeta);
    x = -std::exp(-zeta * w0 * t) * (std::cos(wd * t) + zeta * w0 / wd * std::sin(wd * t));
  } else if (zeta == 1) {
    x = -std::exp(-w0 * t) * (1 + w0 * t);
  } else {
    const float s = w0 * std::sqrt(zeta * zeta - 1);
    const float r1 = -zeta * w0 + s, r2 = -zeta * w0 - s;
    const float c2 = r1 / (r1 - r2), c1 = -1 - c2;
    x = c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
  }
  return 1 + x;
}

// Speed is estimated over the next 1/240 s. Distance alone is not enough, since an underdamped
// spring crosses 1 while still moving fast.
bool Spring::settled(float t) const {
  const float dt = 1.f / 240;
  float x = position(t), v = (position(t + dt) - x) / dt;
  return std::abs(1 - x) < 0.001f && std::abs(v) < 0.01f;
}

std::pair<float, bool> Animation::progress(double elapsed) const {
  if (spring) {
    auto t = static_cast<float>(elapsed);
    if (spring->settled(t)) return {1.f, true};
    return {spring->position(t), false};
  }
  double d = duration.count();
  // Ends at once even when repeating, and keeps the division below from dividing by zero.
  if (d <= 0) return {easing(1.f), true};
  double p = elapsed / d;
  // With a 0.2 s duration, 0.5 s gives 2.5 and so 0.5.
  if (repeat) p = std::fmod(p, 1.0);
  if (!repeat && p >= 1) return {easing(1.f), true};
  return {easing(static_cast<float>(std::max(0.0, p))), false};
}

}  // namespace tavrin::framework
