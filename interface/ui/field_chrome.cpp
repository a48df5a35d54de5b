/*
 * Builds the box around a text input, and a one-line field on top of it. Two values drive the
 * colours: the focus fade f is fixed when the element is built, while the hover h is handed to the
 * colour callbacks later. The callbacks hold copies of their colours because they run after the
 * function that made them has returned.
 */
#include "interface/ui/field_chrome.h"

#include "interface/theme/theme.h"
#include "interface/ui/hover.h"
#include "interface/ui/typography.h"

namespace tavrin::ui::field_chrome {

using framework::App;
using framework::Hsla;
using framework::Window;
using theme::colors::mixed;

framework::StatefulDiv field_chrome(const framework::ElementId& id,
                                    const framework::Entity<text_input::TextInput>& input, bool invalid,
                                    Window& window, App& app, float radius) {
  const auto& theme = theme::ActiveTheme::theme(app);
  const auto& c = theme.colors;
  const auto ease = tween::Easing::ease_out();
  const framework::FocusHandle focus = input.read(app).focus;
  const bool focused = focus.is_focused(window);
  // Moves between 0 and 1 as the focus comes and goes; its state is keyed by id.
  const float f =
      Transition::keyed(id, "focus", window, app, focused).ease(focused, ease, window, app, kHoverFade);
  const Hsla white = framework::white(), black = framework::black();
  // Focus overrides hover: in the dark theme h takes white from 0.035 to 0.05 at f = 0, but at f =
  // 1 the fill is 0.06 whatever h is. The light fill ignores h and thins from 0.035 to 0.02 on
  // focus.
  auto background = [dark = theme.is_dark, white, black, f](float h) {
    return std::optional(
        dark ? mixed(mixed(white.opacity(0.035f), white.opacity(0.05f), h), white.opacity(0.06f), f)
             : mixed(black.opacity(0.035f), black.opacity(0.02f), f));
  };
  const Hsla ring = c.accent.opacity(focus_ring_opacity(theme));
  // An invalid field shows neither hover nor focus in its border. Otherwise hover brings the edge
  // from 0.8 to full strength, and focus blends it into the ring colour.
  auto border = [invalid, danger = c.danger, edge = c.border, ring, f](float h) {
    return invalid ? danger.opacity(0.6f) : mixed(mixed(edge.opacity(0.8f), edge, h), ring, f);
  };
  // The radius is in pixels at a 16 px rem: 8 becomes 0.5 rem, and it grows with the rem size as
  // the border width does.
  const auto corner = framework::rems(radius / 16);
  // The fill and the border follow the pointer without a frame built.
  return framework::div()
      .id(id)
      .relative_pos()
      .rounded(corner)
      .hover_fill(control_hover_fill(std::move(background)))
      .cursor(framework::CursorStyle::IBeam)
      .on_mouse_down(framework::MouseButton::Left,
                     [focus](const framework::MouseDownEvent&, Window& w, App&) { focus.focus(w); })
      .child(framework::div()
                 .absolute()
                 .inset(framework::px(0))
                 .rounded(corner)
                 .border(window.rem_size() / 16)
                 .hover_border_color(std::move(border)));
}

}  // namespace tavrin::ui::field_chrome

namespace tavrin::ui::text_field {

framework::AnyElement TextField::render(framework::Window& window, framework::App& app) const {
  // The padding moves the input but not the border, which is positioned absolutely against the
  // box.
  auto chrome = field_chrome::field_chrome(id, input, invalid, window, app, 8)
                    .h(framework::rems(2))
                    .p_x(framework::rems(0.625f))
                    .flex_row()
                    .items_center()
                    .text_color(theme::ActiveTheme::theme(app).colors.text_primary);
  chrome = monospaced ? Typography::typeface(std::move(chrome), Face::NotoSansMono, 12.5f, 500)
                      : Typography::typeface(std::move(chrome), Face::Inter, 13, 400);
  return std::move(chrome).child(framework::view(input));
}

}  // namespace tavrin::ui::text_field
