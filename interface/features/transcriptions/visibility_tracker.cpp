/*
 * Reports, through an invisible element that fills its parent, whether that parent is inside the
 * window's current clip.
 */
#include "interface/features/transcriptions/visibility_tracker.h"

#include "interface/framework/window.h"

namespace tavrin::features::transcriptions {

namespace fw = framework;

bool overlaps(fw::Bounds a, fw::Bounds b) {
  // The comparisons are strict, so rectangles that only share an edge, such as 0 to 50 and 50 to
  // 100, do not overlap.
  return a.left() < b.right() && b.left() < a.right() && a.top() < b.bottom() && b.top() < a.bottom();
}

fw::AnyElement visibility_tracker(VisibilityCallback callback) {
  // Shared, because the deferred call may run after the canvas is gone.
  auto shared = std::make_shared<VisibilityCallback>(std::move(callback));
  return fw::canvas(
             [shared](fw::Bounds b, fw::Window& w, fw::App& app) {
               const bool visible = overlaps(b, w.content_mask());
               app.defer([shared, b, visible, &app] { (*shared)(b, visible, app); });
             },
             [](fw::Bounds, fw::Window&, fw::App&) {})
      .style([](fw::Style& s) {
        s.position = fw::Position::Absolute;
        s.inset = fw::Edges<fw::Length>::all(fw::px(0));
      });
}

}  // namespace tavrin::features::transcriptions
