/*
 * Builds a small round button with an X icon and a gradient ring, and wraps it in a focus ring.
 * The ring's radius of 13 is half the button's size of 26, so the two must change together.
 */
#include "interface/features/recording/panel/dismiss_button.h"

#include "interface/features/recording/gradient_ring.h"
#include "interface/ui/button.h"
#include "interface/ui/help.h"
#include "interface/ui/icon.h"
#include "interface/ui/units.h"

namespace tavrin::features::recording::panel::dismiss_button {

using namespace framework;
using ui::rpx;

AnyElement DismissButton::render(Window& window, App& app) const {
  // The click handler holds its own share of the action, so it keeps working after this
  // DismissButton, often a temporary, is gone.
  auto act = action;
  auto button = ui::Help::help(ui::button("recording-dismiss", "Dismiss", true, window, app), "Dismiss")
                    .relative_pos()
                    .flex_shrink_0()
                    .size(rpx(26))
                    .flex_row()
                    .items_center()
                    .justify_center()
                    .rounded(px(9999))
                    .bg(black().opacity(0.86f))
                    .on_click([act](const ClickEvent&, Window& w, App& a) {
                      // Both the pointer and the function it holds may be empty; a click then does
                      // nothing.
                      if (act && *act) (*act)(w, a);
                    })
                    .child(ui::icon::Icon{11, white().opacity(0.85f), ui::icon::IconName::X}.render())
                    .child(gradient_ring(white().opacity(0.22f), white().opacity(0.12f), 13));
  return ui::with_focus_ring(std::move(button), "recording-dismiss", window, app);
}

}  // namespace tavrin::features::recording::panel::dismiss_button
