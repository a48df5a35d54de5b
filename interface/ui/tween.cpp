/*
 * Turns the time since a tween started into an eased fraction and blends its two ends by it. A
 * moment before the start counts as no time elapsed.
 */
#include "interface/ui/tween.h"

#include <cmath>
#include <numbers>

#include "interface/theme/motion.h"

namespace tavrin::ui::tween {

double Tween::value(std::chrono::steady_clock::time_point now) const {
  double t = 0;
  if (now > started) {
    auto d = now - started;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
    t = static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9;
  }
  double e;
  // Ends exactly on `to`, which the spring curve by itself only approaches, and keeps a zero
  // duration out of the division below.
  if (duration <= 0 || t >= duration) {
    e = 1;
  } else {
    const double p = std::min(1.0, t / duration);
    switch (easing.kind) {
      case EasingKind::Linear: e = p; break;
      case EasingKind::EaseInOut:
        e = theme::motion::cubic_bezier(0.42f, 0, 0.58f, 1, static_cast<float>(p));
        break;
      case EasingKind::EaseOut: e = theme::motion::cubic_bezier(0, 0, 0.58f, 1, static_cast<float>(p)); break;
      case EasingKind::Spring: {
        // The spring runs on seconds, not on the fraction p, so the duration only cuts it off. At
        // half the response x is pi and e is about 0.82.
        const float tf = static_cast<float>(t);
        if (tf == 0) {
          e = 0;
        } else {
          const float w = 2 * std::numbers::pi_v<float> / static_cast<float>(easing.response);
          const float x = w * tf;
          e = 1 - (1 + x) * std::exp(-x);
        }
        break;
      }
      default: e = p;
    }
  }
  return from + (to - from) * e;
}

}  // namespace tavrin::ui::tween
