/*
 * Styles one answer button from the theme and ties it to the focus handle its caller supplies. The
 * colours are chosen first, then put on the toolkit's base button, followed by the click handler,
 * the label and the focus ring. Rendering uses the object up, because the handler is moved out of
 * it.
 */
#include "interface/ui/confirmation_dialog_button.h"

#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::ui::confirmation_dialog_button {

namespace fw = framework;

ConfirmationDialogButton::Look ConfirmationDialogButton::look(bool dark, bool destructive, fw::Hsla surface,
                                                              fw::Hsla text) {
  // Dark surfaces are mixed with white, 0.10 at rest and 0.15 hovered; light ones with black, 0.06
  // and 0.10. A destructive answer differs only in its text colour.
  const fw::Hsla tint = dark ? fw::white() : fw::black();
  return {theme::colors::mixed(surface, tint, dark ? 0.10f : 0.06f),
          theme::colors::mixed(surface, tint, dark ? 0.15f : 0.10f),
          destructive ? fw::rgb(dark ? 0xE07A71 : 0xC4483F) : text};
}

fw::AnyElement ConfirmationDialogButton::render(fw::Window& window, fw::App& app) && {
  const auto& theme = theme::ActiveTheme::theme(app);
  // The height of 28 is a minimum: one text line of 16 with padding of 4 above and below makes 24
  // and is raised to 28, while two lines make 40.
  const Look l = look(theme.is_dark, destructive, theme.colors.surface, theme.colors.text_primary);
  // The hover turns the background at once, in a frame of its own.
  auto element = Typography::typeface(button(id, label, true, window, app)
                                          .track_focus(focus)
                                          .flex()
                                          .flex_row()
                                          .items_center()
                                          .justify_center()
                                          .min_h(rpx(28))
                                          .p_y(rpx(4))
                                          .p_x(rpx(8))
                                          .rounded(rpx(6))
                                          .hover_fill({0, nullptr,
                                                       [rest = l.background, hovered = l.hovered](float h) {
                                                         // Any h above 0 gives the full hovered colour, so no
                                                         // blend shows.
                                                         return std::optional(h > 0 ? hovered : rest);
                                                       }}),
                                      Face::Inter, 13, 500)
                     .line_height(rpx(16))
                     .text_color(l.text);
  if (on_click) std::move(element).on_click(std::move(on_click));
  // The ring must watch the handle tracked above; the overload that takes an id would use the one
  // kept under that id.
  return with_focus_ring(std::move(element).child(fw::text(label)), focus, window, app);
}

}  // namespace tavrin::ui::confirmation_dialog_button
