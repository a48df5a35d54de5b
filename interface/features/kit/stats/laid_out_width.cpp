/*
 * Stores the width that layout gave an invisible canvas stretched over its container, so that the
 * next frame can use it.
 */
#include "interface/features/kit/stats/laid_out_width.h"

#include "interface/framework/window.h"

namespace tavrin::features::stats {

framework::AnyElement LaidOutWidth::tracker() const {
  return framework::canvas(
             [cell = cell_](framework::Bounds b, framework::Window& w, framework::App&) {
               // An empty cell differs from any width, so the first layout also asks for a frame.
               // Once the width settles, the requests stop.
               if (*cell != b.size.width) {
                 *cell = b.size.width;
                 w.request_animation_frame();
               }
             },
             [](framework::Bounds, framework::Window&, framework::App&) {})
      .style([](framework::Style& s) {
        s.position = framework::Position::Absolute;
        s.inset = framework::Edges<framework::Length>::all(framework::px(0));
      });
}

}  // namespace tavrin::features::stats
