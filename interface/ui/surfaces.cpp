/*
 * Builds the themed surfaces: cards, the sheet around a raised card, row backgrounds and dividers.
 * Row colours all come from one pair of fills taken from the theme, blended by hover progress and
 * selection into a colour or nothing. That blend is reached in two ways: eased while a frame is
 * being built, or handed over as a callback that takes the hover progress.
 */
#include "interface/ui/surfaces.h"

#include "interface/framework/window.h"
#include "interface/theme/colors.h"
#include "interface/theme/motion.h"
#include "interface/theme/theme.h"
#include "interface/ui/units.h"

namespace tavrin::ui {

using framework::px;

framework::Div content_card(framework::AnyElement content, bool raised, framework::App& app, float radius) {
  const auto& theme = theme::ActiveTheme::theme(app);
  const bool dark = theme.is_dark;
  const framework::Hsla rim = framework::white().opacity(dark ? 0.06f : 0.9f);
  // A side rim starts at twice the radius, where the top strip with the rounded corners ends, and
  // fades to nothing at half the card's height. With radius 16 the strip covers 0 to 32 and the
  // side rims go on from 32, so the highlight looks like one line. Changing one of the two heights
  // means changing the other.
  auto side_rim = [&] {
    return framework::div()
        .absolute()
        .top(rpx(2 * radius))
        .bottom(framework::percent(50))
        .w(rpx(1))
        .bg(framework::Fill::linear_gradient(180, {rim, 0}, {rim.opacity(0), 1}));
  };
  auto card = framework::div().relative_pos().rounded(rpx(radius)).bg(theme.colors.surface);
  if (raised)
    std::move(card).shadow({dark ? framework::BoxShadow{framework::black().opacity(0.2f), {0, 5}, 14, 0}
                                 : framework::BoxShadow{framework::black().opacity(0.06f), {0, 8}, 18, 0}});
  // The border and rims are absolutely positioned children added after the content, so they take
  // no room in the layout and lie over it.
  return std::move(card)
      .child(std::move(content))
      .child(framework::div()
                 .absolute()
                 .inset(px(0))
                 .rounded(rpx(radius))
                 .border(1)
                 .border_color(theme.overlay_tint(dark ? 0.08f : 0.072f)))
      .child(framework::div()
                 .absolute()
                 .top(px(0))
                 .left(px(0))
                 .right(px(0))
                 .h(rpx(2 * radius))
                 .rounded_corners(rpx(radius), rpx(radius), px(0), px(0))
                 .border_widths({1, 1, 0, 1})
                 .border_color(rim))
      .child(side_rim().left(px(0)))
      .child(side_rim().right(px(0)));
}

framework::Div sheet(framework::AnyElement content, framework::App& app) {
  return framework::div().w_full().pt(rpx(26)).pl(rpx(16)).pr(rpx(16)).pb(rpx(8)).child(
      content_card(std::move(content), true, app, 16).w_full());
}

namespace {

// The selected and the hovered row fills of a theme.
struct RowFills {
  framework::Hsla selected, hovered;

  static RowFills of(const theme::Theme& theme) {
    return {theme.is_dark ? theme.overlay_tint(0.08f) : theme.colors.accent.opacity(0.12f),
            theme.is_dark ? theme.overlay_tint(0.045f) : theme.colors.background.opacity(0.98f)};
  }
  // Without hover the blend starts from the selected colour at alpha 0, not from the hover colour,
  // so a row being selected does not pass through the hover's hue. A result with no alpha becomes
  // nullopt, which spares the caller a background that would not show.
  std::optional<framework::Hsla> at(float h, float selection) const {
    const framework::Hsla hover_fill = h > 0 ? hovered.opacity(h) : selected.opacity(0);
    const framework::Hsla c = theme::colors::mixed(hover_fill, selected, selection);
    if (c.a <= 0) return std::nullopt;
    return c;
  }
};

}  // namespace

std::optional<framework::Hsla> row_surface_at(const theme::Theme& theme, float h, float selected) {
  return RowFills::of(theme).at(h, selected);
}

// The fills are captured by value, so the callback needs neither the theme nor the app when it
// runs later. A fill made before a theme change keeps the old colours until it is made again.
framework::HoverFill row_hover_fill(framework::App& app, float selected) {
  return control_hover_fill([fills = RowFills::of(theme::ActiveTheme::theme(app)),
                             selected](float h) { return fills.at(h, selected); },
                            kRowHoverFade);
}

std::optional<framework::Hsla> row_surface(const HoverState& hover, framework::Window& window,
                                           framework::App& app, float selected) {
  const float h =
      hover.transition.ease(hover.is_hovered(app), tween::Easing::ease_out(), window, app, kRowHoverFade);
  return row_surface_at(theme::ActiveTheme::theme(app), h, selected);
}

// Without the shrink guard a crowded flex column could squeeze the single pixel away.
framework::Div hairline(framework::App& app) {
  return framework::div().w_full().h(rpx(1)).flex_shrink_0().bg(
      theme::ActiveTheme::theme(app).overlay_tint(0.1f));
}

}  // namespace tavrin::ui
