/*
 * Draws the onboarding backdrop in three layers: a diagonal gradient over the window and two
 * blurred glows on top. The viewport size drives both the gradient's stops and the point the glows
 * are placed around, so the picture is worked out anew at each render.
 */
#include "interface/features/onboarding/background.h"

#include <algorithm>
#include <cmath>

#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/soft_shape.h"

namespace tavrin::features::onboarding::background {

namespace fw = framework;
using fw::px;
using ui::soft_shape::Linear;
using ui::soft_shape::SoftShape;

// The stops lie evenly around 0.5, d / l apart. For 800 x 600, d is 1000 and l is 800, which gives
// -0.125 and 1.125. As d is never less than l, they do not fall inside 0..1. The lower bound of 1
// keeps an empty box from dividing by zero.
GradientStops gradient_stops(float width, float height) {
  const float w = std::max(width, 1.0f), h = std::max(height, 1.0f);
  const float d = std::hypot(w, h), l = std::max(w, h);
  return {(l - d) / (2 * l), (l + d) / (2 * l)};
}

fw::AnyElement OnboardingBackground::render(fw::Window& window, fw::App& app) const {
  const auto& c = theme::ActiveTheme::theme(app).colors;
  const fw::Size size = window.viewport_size();
  const float w = std::max(size.width, 1.0f), h = std::max(size.height, 1.0f);
  const auto stops = gradient_stops(w, h);
  // The middle of the area below the top 40: a 1000 x 840 window gives (500, 440), which puts the
  // glows at (300, 290) and (750, 620).
  const fw::Point anchor{w / 2, 40 + (h - 40) / 2};
  auto glow = [](fw::Size box, float blur, fw::Point centre, fw::Hsla from, fw::Hsla to) {
    SoftShape s;
    s.paint = Linear{{0, 0}, {1, 1}, {from, to}};
    s.size = box;
    s.feather = blur;
    s.center = centre;
    return s.render();
  };
  // Clipping matters in small windows, where the glows' offsets carry them past the edges.
  return fw::div()
      .id("onboarding-background")
      .absolute()
      .inset(px(0))
      .overflow_hidden()
      .bg(fw::Fill::linear_gradient(135, {c.background, stops.first}, {c.surface, stops.second}))
      .child(glow({400, 400}, 80, {anchor.x - 200, anchor.y - 150}, c.accent_lightest.opacity(0.08f),
                  c.accent_lightest.opacity(0.05f)))
      .child(glow({350, 350}, 70, {anchor.x + 250, anchor.y + 180}, c.accent_lighter.opacity(0.06f),
                  c.accent_lightest.opacity(0.04f)));
}

}  // namespace tavrin::features::onboarding::background
