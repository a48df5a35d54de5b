/*
 * Draws a ring of twelve spokes whose bright head moves on twelve steps a second. Each paint reads
 * the app's clock, turns the time since this thread's first spinner paint into a whole step
 * number, and fills twelve quads whose alpha falls off behind the head. The canvas asks for the
 * next animation frame from inside its own paint callback, so the motion goes on only while the
 * canvas keeps being painted.
 */
#include "interface/ui/spinner.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "interface/framework/window.h"
#include "interface/ui/units.h"

namespace tavrin::ui {

// Taking a quarter turn off the angle puts spoke 0 at the top, as y grows downwards. (vx, vy) is
// the unit normal to the spoke, so w is half its width. In a 16-px box R is 8: the spoke runs from
// 3.6 to 8 from the centre and is 2.56 wide.
std::array<framework::Point, 4> spoke_quad(framework::Bounds bounds, int k) {
  const framework::Point c = bounds.center();
  const float R = bounds.size.width / 2;
  const float r = 0.45f * R;
  const float w = std::max(0.16f * R, 0.6f);
  const float a = 2 * std::numbers::pi_v<float> * static_cast<float>(k) / 12 - std::numbers::pi_v<float> / 2;
  const float ux = std::cos(a), uy = std::sin(a);
  const float vx = std::sin(a), vy = -std::cos(a);
  return {framework::Point{c.x + r * ux + w * vx, c.y + r * uy + w * vy},
          framework::Point{c.x + R * ux + w * vx, c.y + R * uy + w * vy},
          framework::Point{c.x + R * ux - w * vx, c.y + R * uy - w * vy},
          framework::Point{c.x + r * ux - w * vx, c.y + r * uy - w * vy}};
}

// Adding 12 before k is taken away keeps the remainder from going negative for n >= 0 and k in
// 0..11. At n = 14 spoke 2 is the head with alpha 1, and spoke 3 is 11 steps behind with about
// 0.22.
float spoke_alpha(long n, int k) {
  const long behind = ((n % 12) + 12 - k) % 12;
  return 1 - 0.85f * static_cast<float>(behind) / 12;
}

void paint_spokes(framework::Bounds bounds, framework::Hsla color, framework::Window& window) {
  // One clock per interface thread, from the first spinner painted on it.
  thread_local std::optional<framework::Instant> start;
  const auto now = window.app().now();
  if (!start) start = now;
  const double elapsed = std::chrono::duration<double>(now - *start).count();
  const auto n = static_cast<long>(std::floor(elapsed * 12));
  for (int k = 0; k < 12; ++k) {
    auto q = spoke_quad(bounds, k);
    framework::Path path;
    path.move_to(q[0]).line_to(q[1]).line_to(q[2]).line_to(q[3]).close();
    window.paint(framework::PathPrim{
        std::move(path), framework::Fill::solid(color.opacity(spoke_alpha(n, k))), 0, {}});
  }
}

framework::AnyElement Spinner::render() const {
  const framework::Hsla c = color;
  const float s = size;
  return framework::canvas(nullptr,
                           [c](framework::Bounds b, framework::Window& w, framework::App&) {
                             paint_spokes(b, c, w);
                             w.request_animation_frame();
                           })
      .style([s](framework::Style& st) {
        st.width = st.height = rpx(s);
        st.flex_shrink = 0;
      });
}

}  // namespace tavrin::ui
