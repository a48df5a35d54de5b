/*
 * Builds the two layers of a hero plate: the dot terrain below, and above it an overlay with
 * grain, two dark gradients and room for content. Both fill their parent absolutely and round the
 * top corners by 16 px, so the radii have to change together.
 */
#include "interface/features/kit/stats/plate_backdrop.h"

#include "interface/features/kit/stats/dot_terrain.h"
#include "interface/ui/grain.h"

namespace tavrin::features::stats {

using framework::percent;
using framework::px;

framework::Div plate_backdrop(double phase, bool animate) {
  return framework::div().absolute().inset(px(0)).child(dot_terrain(phase, 16, animate));
}

framework::Div plate_overlay() {
  // The scrims fade in the terrain's own base colour. They meet at 30% of the width with equal
  // opacity, 0.55, so no edge shows, and the second reaches zero at 60%.
  const framework::Hsla base = framework::rgb(kPlateBase);
  return framework::div()
      .absolute()
      .inset(px(0))
      .kept_picture()
      .flex_row()
      .items_center()
      .p_x(px(24))
      .child(framework::div().absolute().inset(px(0)).opacity(0.12f).child(ui::grain::Grain({16, 16, 0, 0})))
      .child(framework::div()
                 .absolute()
                 .top(px(0))
                 .bottom(px(0))
                 .left(px(0))
                 .w(percent(30))
                 .rounded_corners(px(16), px(0), px(0), px(0))
                 .bg(framework::Fill::linear_gradient(90, {base.opacity(0.9f), 0}, {base.opacity(0.55f), 1})))
      .child(framework::div()
                 .absolute()
                 .top(px(0))
                 .bottom(px(0))
                 .left(percent(30))
                 .w(percent(30))
                 .bg(framework::Fill::linear_gradient(90, {base.opacity(0.55f), 0}, {base.opacity(0), 1})));
}

}  // namespace tavrin::features::stats
