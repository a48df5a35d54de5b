/*
 * Computes the intro's values from elapsed seconds alone, with no stored state.
 */
#include "interface/features/onboarding/welcome.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "interface/theme/motion.h"

namespace tavrin::features::onboarding::welcome {

namespace {

float curve(float t, float start, float duration, float x1, float y1, float x2, float y2) {
  // Holds 0 before the start and 1 after the end: the title runs from 0.18 to 0.98 s.
  const float p = std::clamp((t - start) / duration, 0.0f, 1.0f);
  return theme::motion::cubic_bezier(x1, y1, x2, y2, p);
}

}  // namespace

IntroFrame IntroFrame::at(std::optional<float> elapsed) {
  if (!elapsed) return {};
  const float t = *elapsed;
  IntroFrame f;
  f.glow = curve(t, 0, 1.2f, 0.26f, 0.72f, 0.2f, 1);
  f.title = curve(t, 0.18f, 0.8f, 0.16f, 0.84f, 0.2f, 1);
  f.subtitle = curve(t, 0.3f, 0.68f, 0.18f, 0.82f, 0.2f, 1);
  f.hint = curve(t, 0.62f, 0.32f, 0, 0, 0.58f, 1);
  if (t <= 0.5f) {
    f.panel = 0;
  } else {
    // A critically damped spring, rising without overshoot: at t = 1.26, x is 2 pi and the panel
    // about 0.986.
    const float x = (2 * std::numbers::pi_v<float> / 0.76f) * (t - 0.5f);
    f.panel = 1 - (1 + x) * std::exp(-x);
  }
  return f;
}

}  // namespace tavrin::features::onboarding::welcome
