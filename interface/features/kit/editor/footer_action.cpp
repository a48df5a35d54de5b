/*
 * Turns one action into a button for a bar of equal shares. Two looks are computed up front, at
 * rest and hovered, both with the current press state; the frame is painted with the first, and
 * hover callbacks switch to the second. Content is then added in order, spinner or icon before
 * label. Only an enabled action goes on to get press tracking, its click handler and a focus ring.
 */
#include "interface/features/kit/editor/footer_action.h"

#include <array>
#include <memory>

#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/component.h"
#include "interface/ui/hover.h"
#include "interface/ui/spinner.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::kit::editor {

using namespace framework;
using ui::rpx;

FooterAction::Look FooterAction::look(const FooterAction& action, bool hovered, bool pressed, App& app) {
  const auto& colors = theme::ActiveTheme::theme(app).colors;
  const bool hot = action.enabled && hovered;
  Look look;
  // Hover strengthens only a destructive label, from 0.82 to 0.96; other labels keep the primary
  // text colour in every state.
  look.label = action.destructive ? colors.danger.opacity(hot ? 0.96f : 0.82f) : colors.text_primary;
  // Pressed is tested before hot, so it wins when both hold: a destructive action under a held
  // pointer gets the 0.14 fill, not 0.11. A disabled action matches neither branch and stays
  // without a fill.
  if (action.enabled && pressed)
    look.background = action.destructive ? colors.danger.opacity(0.14f) : colors.background.opacity(0.5f);
  else if (hot)
    look.background = action.destructive ? colors.danger.opacity(0.11f) : colors.background.opacity(0.42f);
  return look;
}

StatefulDiv FooterAction::frame(StatefulDiv button, const Look& look) {
  auto el = ui::Typography::typeface(std::move(button), ui::Face::Inter, 14, 600)
                .flex_1()
                .h_full()
                .min_w(px(0))
                .flex_row()
                .items_center()
                .justify_center()
                .gap(rpx(6))
                .p_x(rpx(12))
                .text_color(look.label);
  // The setter changes el in place, so its result can be dropped.
  if (look.background) std::move(el).bg(*look.background);
  return el;
}

AnyElement FooterAction::into_element() && {
  return ui::component([self = std::make_shared<FooterAction>(std::move(*this))](Window& window, App& app) {
    const auto& colors = theme::ActiveTheme::theme(app).colors;
    auto press = ui::PressState::keyed(self->id, window, app);
    const bool pressed = press.is_pressed(app);
    // The fill, icon and label follow the pointer without a frame built.
    const std::array looks{FooterAction::look(*self, false, pressed, app),
                           FooterAction::look(*self, true, pressed, app)};
    const Look& look = looks[0];
    auto el = frame(ui::button(self->id, self->label, self->enabled, window, app), look);
    // A flex item does not shrink below its content by default; the zero minimum width lets a long
    // label narrow until it truncates.
    auto label = self->truncates_label ? div().min_w(px(0)).truncate() : div().whitespace_nowrap();
    // There is no blending: any h above 0, say 0.1, already picks the hovered look. The array is
    // captured by value because the callbacks run after this closure has returned.
    auto label_at = [looks](float h) { return looks[h > 0 ? 1 : 0].label; };
    if (self->enabled) {
      std::move(el).hover_fill(
          ui::control_hover_fill([looks](float h) { return looks[h > 0 ? 1 : 0].background; }, 0));
      std::move(label).hover_text_color(label_at);
    }
    // The spinner takes the place of the icon, so a busy action never shows both. Being busy does
    // not itself remove the click handler; that depends on enabled alone.
    if (self->busy)
      std::move(el).child(ui::Spinner{colors.text_secondary, 16}.render());
    else if (self->icon)
      std::move(el).child(
          self->enabled ? ui::icon::Icon{self->icon_size, look.label, *self->icon}.render_following(label_at)
                        : ui::icon::Icon{self->icon_size, look.label, *self->icon}.render());
    std::move(el).child(std::move(label).child(text(self->label)));
    if (!self->enabled)
      return AnyElement(self->fades_when_disabled ? std::move(el).opacity(0.45f) : std::move(el));
    el = press.track(std::move(el), true);
    std::move(el).on_click(std::move(self->on_click));
    return AnyElement(ui::with_focus_ring(std::move(el), self->id, window, app));
  });
}

}  // namespace tavrin::features::kit::editor
