/*
 * Builds the accent button from a single look function of hover and press progress. The render
 * takes press progress from a spring kept under the button's id and draws the face at hover 0;
 * callbacks then supply hovered colours from the same function and the same press value. The
 * finished face goes into a Scaled element, which shrinks it without moving its neighbours.
 */
#include "interface/ui/primary_button.h"

#include "interface/framework/window.h"
#include "interface/theme/colors.h"
#include "interface/ui/component.h"
#include "interface/ui/hover.h"
#include "interface/ui/scale.h"
#include "interface/ui/spinner.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::ui {

using framework::Hsla;
using theme::colors::brightened;
using theme::colors::mixed;

// At full press the background is the base colour whatever h is. A light theme's enabled button
// then has opacity 0.9 and scale 0.98, and half pressed 0.95 and 0.99; a disabled one keeps
// opacity 0.5.
PrimaryButton::Look PrimaryButton::look(const theme::Theme& t, bool enabled, float h, float p) {
  const Hsla base = t.is_dark ? t.colors.accent.opacity(0.85f) : t.colors.accent;
  const float pressed_opacity = t.is_dark ? 0.88f : 0.9f;
  Interaction in{h, p};
  const Hsla white = framework::white();
  Look l;
  // Hovering lightens; pressing returns towards the base colour.
  l.background = mixed(mixed(base, brightened(base, 0.06f), h), base, p);
  l.border = in.color([&](bool hovered, bool) { return white.opacity(hovered ? 0.26f : 0.16f); });
  l.opacity = enabled ? 1 - (1 - pressed_opacity) * p : 0.5f;
  l.scale = 1 - 0.02f * p;
  return l;
}

framework::AnyElement PrimaryButton::into_element() && {
  return component(
      [self = std::make_shared<PrimaryButton>(std::move(*this))](framework::Window& w, framework::App& app) {
        return std::move(*self).render(w, app);
      });
}

framework::AnyElement PrimaryButton::render(framework::Window& window, framework::App& app) && {
  using namespace framework;
  // The id must stay the same between frames, or the press animation loses its state.
  auto press = PressState::keyed(id_, window, app);
  const float p = press.transition.spring(press.is_pressed(app), window, app, kPressResponse);
  const auto& theme = theme::ActiveTheme::theme(app);
  const auto l = look(theme, enabled_, 0, p);

  auto el = Typography::typeface(button(id_, label_, enabled_, window, app), Face::Inter, 12, 600)
                .relative_pos()
                .flex_row()
                .flex_shrink_0()
                .items_center()
                .justify_center()
                .gap(busy_ ? rpx(*busy_) : rpx(6))
                .min_h(rpx(32))
                .p_x(rpx(12))
                .rounded(rpx(8))
                .bg(l.background)
                .text_color(white());
  el = press.track(std::move(el), enabled_).opacity(l.opacity);
  if (enabled_ && on_click_) std::move(el).on_click(std::move(on_click_));
  // Absolute, so the border takes no room in the row and adds no gap.
  auto outline = div().absolute().inset(px(0)).rounded(rpx(8)).border(1).border_color(l.border);
  // The face and its outline follow the pointer without a frame built.
  if (enabled_) {
    // The callbacks outlive this render, so they hold their own theme and p.
    std::move(el).hover_fill(control_hover_fill(
        [theme, p](float h) { return std::optional(look(theme, true, h, p).background); }));
    std::move(outline).hover_border_color([theme, p](float h) { return look(theme, true, h, p).border; });
  }
  std::move(el).child(std::move(outline));
  if (icon_) std::move(el).child(icon::Icon{12, white(), *icon_}.render());
  if (busy_) std::move(el).child(Spinner{white(), 16}.render());
  std::move(el).child(div().child(text(label_)));
  // Applied before the scaling below, so the ring shrinks with the face.
  if (enabled_) el = with_focus_ring(std::move(el), id_, window, app);
  // The face shrinks in place; a new label, icon or busy state is measured afresh.
  return AnyElement(scale::Scaled(id_, div().flex().flex_shrink_0().child(std::move(el)), l.scale)
                        .showing(std::string_view(label_), icon_, busy_.has_value()));
}

}  // namespace tavrin::ui
