/*
 * Builds the pill as a button that fills its parent, with a faint white glaze and the label
 * stacked over its fill, and wraps it in a focus ring under the same id.
 */
#include "interface/features/recording/continue_button.h"

#include "interface/ui/button.h"
#include "interface/ui/help.h"
#include "interface/ui/hover.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::recording {

using namespace framework;
using ui::Face;
using ui::rpx;

AnyElement ContinueButton::render(Window& window, App& app) const {
  const ElementId id("dictation-continue");
  // The click handler holds its own share of the action, so it does not depend on this struct
  // still being there. A null pointer or an empty function makes a click do nothing.
  auto act = action;
  auto button =
      ui::Help::help(ui::button(id, "Continue dictation", true, window, app), "Continue dictating")
          .relative_pos()
          .size_full()
          .flex_row()
          .items_center()
          .justify_center()
          .rounded(px(corner_radius))
          // The glaze over the fill follows the pointer without a frame built.
          .hover_fill(ui::control_hover_fill([fill = fill](float) { return std::optional(fill); }, 0))
          .on_click([act](const ClickEvent&, Window& w, App& a) {
            if (act && *act) (*act)(w, a);
          })
          .child(div().absolute().inset(px(0)).rounded(px(corner_radius)).hover_background([](float h) {
            // The glaze is not scaled by h: above 0 it is the full 0.1 white, at 0 nothing.
            return h > 0 ? std::optional(white().opacity(0.1f)) : std::nullopt;
          }))
          .child(ui::Typography::typeface(div(), Face::Inter, 13, 600)
                     .relative_pos()
                     .text_color(white().opacity(0.9f))
                     .child(text("Continue")));
  return ui::with_focus_ring(std::move(button), id, window, app);
}

}  // namespace tavrin::features::recording
