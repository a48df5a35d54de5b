/*
 * Lays out an error as a row: the icon and message share the free width, and the action button
 * keeps its own size beside them. The whole message is also the accessibility label, so assistive
 * technology gets the text that the four-line clamp cuts from view.
 */
#include "interface/features/recording/validation_error.h"

#include "interface/features/recording/hover_fill.h"
#include "interface/ui/button.h"
#include "interface/ui/icon.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::recording {

using namespace framework;
using ui::Face;
using ui::rpx;
using ui::Typography;

// Hue, saturation, lightness and alpha as fractions of 1; the hue is about 3 degrees.
Hsla error_red() { return {0.009091f, 0.873016f, 0.685f, 1}; }

AnyElement ValidationError::render(Window& window, App& app) const {
  // The holder is taller than the 12-unit icon and centres it, while the cluster aligns to the
  // top, so the icon sits beside the first line of a long message and not at its middle.
  auto icon_holder = div().h(rpx(15)).flex_row().items_center().child(
      ui::icon::Icon{12, error_red(), ui::icon::IconName::CircleAlert}.render());
  // At most four lines, ending at a word with an ellipsis.
  auto body = Typography::typeface(div(), Face::Inter, 12, 500)
                  .flex_1()
                  .min_w(px(0))
                  .line_clamp(4)
                  .overflow_hidden()
                  .text_color(white().opacity(0.86f))
                  .child(text(message));
  // The zero minimum width, here and on the message, lets both shrink below the text's natural
  // width, so a long message wraps instead of pushing the button out.
  auto cluster = div()
                     .flex_row()
                     .flex_1()
                     .min_w(px(0))
                     .items_start()
                     .gap(rpx(8))
                     .child(std::move(icon_holder))
                     .child(std::move(body));
  // The click handler shares ownership of the action and can run after this card value is gone.
  // The action must hold a callable, since calling an empty std::function throws.
  auto act = action;
  auto button = Typography::typeface(ui::button("recording-error-action", action_label, true, window, app),
                                     Face::Inter, 11, 600)
                    .flex_shrink_0()
                    .h(rpx(24))
                    .p_x(rpx(10))
                    .flex_row()
                    .items_center()
                    .rounded(px(9999))
                    .hover_fill(hover_fill(white().opacity(0.1f), white().opacity(0.18f), true))
                    .border(1)
                    .border_color(white().opacity(0.14f))
                    .text_color(white().opacity(0.9f))
                    .whitespace_nowrap()
                    .on_click([act](const ClickEvent&, Window& w, App& a) { (*act)(w, a); })
                    .child(text(action_label));
  // Uses the id the button was made with; change both together.
  button = ui::with_focus_ring(std::move(button), "recording-error-action", window, app);
  return div()
      .accessibility({.role = Role::Notification, .label = message})
      .flex_row()
      .items_center()
      .gap(rpx(12))
      .p_y(rpx(3))
      .child(std::move(cluster))
      .child(std::move(button));
}

}  // namespace tavrin::features::recording
