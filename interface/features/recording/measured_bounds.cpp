/*
 * Writes a parent's laid-out bounds into a shared cell during prepaint; copies of a
 * MeasuredBounds, such as the one the canvas callback captures, share that cell.
 */
#include "interface/features/recording/measured_bounds.h"

#include "interface/framework/window.h"

namespace tavrin::features::recording::measured_bounds {

using namespace framework;

bool MeasuredBounds::store(Bounds b) const {
  // Without this test the tracker would request frames without end.
  if (*cell_ == b) return false;
  *cell_ = b;
  return true;
}

AnyElement MeasuredBounds::tracker() const {
  auto self = *this;
  return canvas(
             [self](Bounds b, Window& w, App&) {
               if (self.store(b)) w.request_animation_frame();
             },
             [](Bounds, Window&, App&) {})
      .style([](Style& s) {
        s.position = Position::Absolute;
        s.inset = Edges<Length>::all(px(0));
      });
}

}  // namespace tavrin::features::recording::measured_bounds
