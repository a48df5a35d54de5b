/*
 * Builds the practice editor's card: an optional header, the text input and a footer hint, with a
 * border laid over them. Composer renders its ShortcutHint as the footer, and the hint's done flag
 * sets how bright the check mark is. The focus state is read from the editor at each render and
 * shown in the border.
 */
#include "interface/features/onboarding/composer.h"

#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/icon.h"
#include "interface/ui/small_widgets.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::onboarding::composer {

namespace fw = framework;
using fw::px;
using ui::rpx;

// The parameters follow the reading order, while the fields start with keys, so the initializer
// has to name keys first.
ShortcutHint ShortcutHint::make(std::string prefix, std::vector<std::string> keys, std::string suffix,
                                bool done) {
  return ShortcutHint{std::move(keys), std::move(prefix), std::move(suffix), done};
}

fw::AnyElement ShortcutHint::render(fw::App& app) const {
  const auto& c = theme::ActiveTheme::theme(app).colors;
  auto caps = fw::div().flex_row().gap(rpx(3)).flex_shrink_0();
  // Read as one sentence, the key caps within it.
  std::string sentence = prefix;
  // Builds the visible caps and the spoken sentence side by side: "Hold", the keys Ctrl and Space,
  // and "to talk" are read as "Hold Ctrl Space to talk". The result of child is dropped, so the
  // loop relies on it changing caps in place.
  for (const auto& key : keys) {
    std::move(caps).child(ui::KeyCap{key});
    sentence += " " + key;
  }
  sentence += " " + suffix;
  // The check mark is drawn whether done or not and only changes opacity, so finishing the step
  // does not shift the row. The growing spacer before it pushes it to the right edge. The texts
  // and caps do not shrink; a row that is too narrow is clipped.
  return ui::Typography::typeface(fw::div(), ui::Face::Inter, 13, 400)
      .id("shortcut-hint")
      .accessibility({fw::Role::Text, std::move(sentence)})
      .flex_row()
      .items_center()
      .gap(rpx(6))
      .whitespace_nowrap()
      .overflow_hidden()
      .text_color(c.text_secondary.opacity(0.92f))
      .child(fw::div().flex_shrink_0().child(fw::text(prefix)))
      .child(std::move(caps))
      .child(fw::div().flex_shrink_0().child(fw::text(suffix)))
      .child(fw::div().flex_1().min_w(rpx(12)))
      .child(fw::div()
                 .id("shortcut-hint-check")
                 .flex_shrink_0()
                 .child(ui::icon::Icon{16, c.accent_light.opacity(done ? 0.95f : 0.2f),
                                       ui::icon::IconName::CircleCheck}
                            .render()));
}

// Callable on an rvalue only, because the header element is moved out into the card; a Composer is
// rendered once.
fw::AnyElement Composer::render(fw::Window& window, fw::App& app) && {
  const auto& c = theme::ActiveTheme::theme(app).colors;
  // The handle is captured by the mouse handler below, so a click in the padding around the text
  // focuses the editor as well.
  const auto focus = editor.read(app).focus_handle();
  const bool focused = focus.is_focused(window);
  // Makes a new element per call, since each one is handed over to its parent: two dividers with a
  // header, one without.
  auto divider = [&] { return fw::div().h(px(1)).w_full().flex_shrink_0().bg(c.border.opacity(0.45f)); };
  auto frame = fw::div()
                   .id("composer")
                   .relative_pos()
                   .w_full()
                   .max_w(rpx(580))
                   .flex_col()
                   .rounded(rpx(14))
                   .bg(c.background.opacity(0.72f))
                   .overflow_hidden();
  if (header)
    std::move(frame).child(
        fw::div().flex_col().child(fw::div().p(rpx(16)).child(std::move(*header))).child(divider()));
  // The border is a separate absolute child on top of the content, so its change from 0.5 to 0.75
  // on focus does not move the layout.
  frame =
      std::move(frame)
          .child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 13.5f, 400)
                     .id("composer-editor")
                     .h(rpx(112))
                     .p_y(rpx(12))
                     .p_x(rpx(16))
                     .text_color(c.text_primary)
                     .cursor(fw::CursorStyle::IBeam)
                     .on_mouse_down(fw::MouseButton::Left, [focus](const fw::MouseDownEvent&, fw::Window& w,
                                                                   fw::App&) { focus.focus(w); })
                     .child(fw::view(editor)))
          .child(divider())
          .child(fw::div().p_y(rpx(12)).p_x(rpx(16)).child(hint.render(app)))
          .child(fw::div()
                     .absolute()
                     .inset(px(0))
                     .rounded(rpx(14))
                     .border(focused ? 0.75f : 0.5f)
                     .border_color(focused ? c.accent.opacity(0.6f) : c.border.opacity(0.62f)));
  return frame;
}

}  // namespace tavrin::features::onboarding::composer
