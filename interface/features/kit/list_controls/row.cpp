/*
 * Puts the optional traits of a list row onto a button the caller has already built, changing it
 * in place through the reference; a trait that is not given leaves the button as it was.
 */
#include "interface/features/kit/list_controls/row.h"

#include <utility>

#include "interface/ui/units.h"

namespace tavrin::features::list_controls {

void finish_row(framework::StatefulDiv& row, bool rounded_bottom,
                const std::optional<framework::Hsla>& surface, ui::ClickHandler on_click,
                framework::MouseDownListener on_secondary_mouse_down) {
  using ui::rpx;
  if (rounded_bottom) std::move(row).rounded_corners(framework::px(0), framework::px(0), rpx(16), rpx(16));
  if (surface) std::move(row).bg(*surface);
  if (on_click) std::move(row).on_click(std::move(on_click));
  if (on_secondary_mouse_down)
    std::move(row).on_mouse_down(framework::MouseButton::Right, std::move(on_secondary_mouse_down));
}

}  // namespace tavrin::features::list_controls
