/*
 * Draws a labelled dot and, while pulsing, a halo around it on a canvas. The start of the pulse is
 * kept in the window's element state, and the paint closure works out the elapsed time itself, so
 * halo_at stays a plain function of time and height.
 */
#include "interface/features/recording/panel/status_dot.h"

#include <chrono>
#include <cmath>

#include "interface/framework/window.h"
#include "interface/theme/motion.h"
#include "interface/ui/help.h"
#include "interface/ui/units.h"

namespace tavrin::features::recording::panel::status_dot {

using namespace framework;
using ui::rpx;

// One pulse lasts 1.4 seconds and eases out. For a height of 16 the diameter grows from 11.2 to
// 23.2 while the alpha falls from 0.22 to 0, so the halo has faded out when its size jumps back.
// Negative times count as 0.
Halo halo_at(double seconds, float height) {
  const double t = std::fmod(std::max(seconds, 0.0), 1.4) / 1.4;
  const float e = theme::motion::cubic_bezier(0, 0, 0.58f, 1, static_cast<float>(t));
  return {(0.7f + 0.75f * e) * height, 0.22f * (1 - e)};
}

AnyElement StatusDot::render(Window& window, App& app) const {
  const Instant now = app.now();
  // Read back from the element state on later renders; using the current time each time would
  // restart the pulse.
  const Instant started = *window.element_state<Instant>("session-status-pulse", [now] { return now; });
  auto container =
      ui::Help::help(
          div().id("session-status").accessibility({Role::Image, "Dictation session status", label}), label)
          .relative_pos()
          .flex_shrink_0()
          .w(rpx(wide ? 16 : 7))
          .h(rpx(16))
          .flex_row()
          .items_center()
          .justify_center();
  if (pulsing) {
    // Copied because the paint closure runs after render, when this StatusDot may be gone.
    const Hsla c = color;
    container.add_child(canvas([](Bounds, Window&, App&) {},
                               [c, started](Bounds b, Window& w, App& a) {
                                 const auto h = halo_at(
                                     std::chrono::duration<double>(a.now() - started).count(), b.size.height);
                                 const Point centre = b.center();
                                 w.paint_quad({{{centre.x - h.diameter / 2, centre.y - h.diameter / 2},
                                                {h.diameter, h.diameter}},
                                               Fill::solid(c.opacity(h.alpha)),
                                               Corners::all(h.diameter / 2),
                                               {},
                                               {}});
                                 // Each paint asks for the next one, which keeps the pulse moving;
                                 // a dot that does not pulse has no canvas and asks for nothing.
                                 w.request_animation_frame();
                               })
                            .style([](Style& s) {
                              // Out of the flex flow, the canvas fills the box without pushing the
                              // dot off centre.
                              s.position = Position::Absolute;
                              s.inset = Edges<Length>::all(px(0));
                            }));
  }
  auto dot = div().size(rpx(7)).rounded(px(9999)).bg(color);
  if (pulsing) std::move(dot).shadow({{color.opacity(0.42f), {0, 0}, 5, 0}});
  container.add_child(std::move(dot));
  return container;
}

}  // namespace tavrin::features::recording::panel::status_dot
