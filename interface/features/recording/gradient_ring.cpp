/*
 * Strokes a rounded outline whose colour runs from top to bottom, and wraps that stroke in a
 * canvas that fills its parent without taking part in its layout. The canvas does nothing in
 * prepaint.
 */
#include "interface/features/recording/gradient_ring.h"

#include "interface/features/recording/paint.h"
#include "interface/framework/window.h"

namespace tavrin::features::recording {

using namespace framework;

void paint_gradient_ring(Bounds bounds, Hsla top, Hsla bottom, float radius, Window& window) {
  // Inset by half the line, so a 1-pixel line lies inside the bounds.
  const paint::Rect rect{{double(bounds.origin.x) + 0.5, double(bounds.origin.y) + 0.5},
                         double(bounds.size.width) - 1,
                         double(bounds.size.height) - 1};
  // Bounds of 1 pixel or less in either direction leave nothing to outline.
  if (rect.width <= 0 || rect.height <= 0) return;
  // The path runs along the middle of the line, so its radius shrinks with the inset: 13 becomes
  // 12.5 and the line's outer edge still curves at 13.
  const auto outline = paint::rounded_rect_outline(rect, double(radius) - 0.5);
  paint::stroke_outline(outline, 1, Fill::linear_gradient(180, {top, 0}, {bottom, 1}), window);
}

AnyElement gradient_ring(Hsla top, Hsla bottom, float radius) {
  return canvas([](Bounds, Window&, App&) {},
                [=](Bounds b, Window& w, App&) { paint_gradient_ring(b, top, bottom, radius, w); })
      .style([](Style& s) {
        s.position = Position::Absolute;
        s.inset = Edges<Length>::all(px(0));
      });
}

}  // namespace tavrin::features::recording
