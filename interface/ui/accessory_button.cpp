/*
 * Turns button descriptions into elements: an outlined or quiet pill, a compact neutral button and
 * a round close button. Each into_element moves the description into a component whose callback
 * reads the current theme and builds the element, so colours are chosen at that time. The static
 * look functions map a state to a colour; the pill samples them at a hover and a press amount
 * through Interaction, while the close button takes hover as a number. Click handlers are moved
 * out of the description, so it serves one build.
 */
#include "interface/ui/accessory_button.h"

#include <array>
#include <functional>

#include "interface/framework/window.h"
#include "interface/theme/colors.h"
#include "interface/ui/component.h"
#include "interface/ui/help.h"
#include "interface/ui/hover.h"
#include "interface/ui/scale.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::ui {

using framework::Hsla;
using framework::px;
using framework::rems;

// Only the quiet look without accent reacts to hover here; a text_color_ set on the button
// replaces this result in render().
Hsla AccessoryButton::text_look(const theme::Theme& t, bool quiet, bool accent, bool hovered, bool) {
  if (quiet && accent) return t.colors.accent;
  if (quiet) return hovered ? t.colors.text_primary : t.colors.text_secondary;
  return t.colors.text_primary;
}

// Pressed is tested before hovered, since a pressed button is normally hovered too. In the dark
// outlined look a press goes from 0.10 down to 0.04, below the resting 0.07.
Hsla AccessoryButton::background_look(const theme::Theme& t, bool quiet, bool hovered, bool pressed) {
  using framework::black;
  using framework::white;
  if (quiet) {
    if (t.is_dark) return white().opacity(pressed ? 0.08f : hovered ? 0.05f : 0);
    return black().opacity(pressed ? 0.064f : hovered ? 0.04f : 0);
  }
  if (t.is_dark) return white().opacity(pressed ? 0.04f : hovered ? 0.10f : 0.07f);
  return pressed || hovered ? t.colors.background : white();
}

Hsla AccessoryButton::outline_look(const theme::Theme& t, bool accent, bool hovered, bool) {
  if (accent) return t.colors.accent.opacity(0.5f);
  if (t.is_dark) return framework::white().opacity(hovered ? 0.16f : 0.10f);
  return framework::black().opacity(hovered ? 0.128f : 0.08f);
}

framework::AnyElement AccessoryButton::into_element() && {
  return component(
      [self = std::make_shared<AccessoryButton>(std::move(*this))](
          framework::Window& w, framework::App& app) { return std::move(*self).render(w, app); });
}

framework::AnyElement AccessoryButton::render(framework::Window& window, framework::App& app) && {
  using namespace framework;
  // The face, outline, icon and label follow the pointer without a frame
  // built.
  const bool follows = enabled_;
  auto press = PressState::keyed(id_, window, app);
  // The spring's current value feeds both the colours and the final scale, so the two move
  // together.
  const float pressed = press.transition.spring(press.is_pressed(app), window, app, kPressResponse);
  const auto& theme = theme::ActiveTheme::theme(app);
  // Captures by value, theme included, because the hover callbacks below keep copies of this
  // function after render() returns. The array holds text, fill and outline colour at indexes 0, 1
  // and 2, which the callbacks rely on.
  auto at = [theme, p = pressed, quiet = quiet_, accent = accent_, text_color = text_color_](float h) {
    const Interaction i{h, p};
    return std::array{
        text_color ? *text_color : i.color([&](bool over, bool down) {
          return text_look(theme, quiet, accent, over, down);
        }),
        i.color([&](bool over, bool down) { return background_look(theme, quiet, over, down); }),
        i.color([&](bool over, bool down) { return outline_look(theme, accent, over, down); })};
  };
  // The colours at rest, with h = 0; a disabled button gets no hover callbacks to change them.
  const auto [fg, bg, outline] = at(0);

  auto el = button(id_, label_, enabled_, window, app);
  if (help_) el = Help::help(std::move(el), *help_);
  el = Typography::typeface(std::move(el), Face::Inter, 12, label_weight_)
           .relative_pos()
           .flex_row()
           .flex_shrink_0()
           .items_center()
           .justify_center()
           .gap(rpx(6))
           .min_h(rpx(32))
           .p_y(rpx(6))
           .p_x(rpx(10))
           .rounded(rpx(8))
           .bg(bg)
           .text_color(fg)
           .whitespace_nowrap();
  if (follows)
    std::move(el).hover_fill(control_hover_fill([at](float h) { return std::optional(at(h)[1]); }));
  el = press.track(std::move(el), enabled_);
  if (!enabled_ && quiet_) std::move(el).opacity(0.45f);
  if (enabled_ && on_click_) std::move(el).on_click(std::move(on_click_));

  // The outline is an absolute child stretched over the face instead of a border on it, so it
  // takes no room in the layout and follows hover with its own colour. Its radius must match the
  // face's.
  if (!quiet_) {
    auto edge = div().absolute().inset(px(0)).rounded(rpx(8)).border(1).border_color(outline);
    if (follows) std::move(edge).hover_border_color([at](float h) { return at(h)[2]; });
    std::move(el).child(std::move(edge));
  }
  if (icon_) {
    const icon::Icon shape{icon_->size, fg, icon_->name};
    AnyElement glyph = follows ? shape.render_following([at](float h) { return at(h)[0]; }) : shape.render();
    // A fixed box centres the glyph, so the label starts at the same place for icons of different
    // sizes.
    if (icon_box_)
      glyph = div()
                  .flex()
                  .items_center()
                  .justify_center()
                  .flex_shrink_0()
                  .w(rpx(icon_box_->width))
                  .h(rpx(icon_box_->height))
                  .child(std::move(glyph));
    std::move(el).child(std::move(glyph));
  }
  // Hiding the label leaves it out of the face only; label_ is still passed to button() above and
  // to showing() below.
  if (show_label_) {
    auto label = div();
    if (follows) std::move(label).hover_text_color([at](float h) { return at(h)[0]; });
    std::move(el).child(std::move(label).child(text(label_)));
  }
  if (count_ != 0)
    std::move(el).child(Typography::typeface(div(), Face::Inter, 10, 700)
                            .p_y(rpx(2))
                            .p_x(rpx(5))
                            .rounded(px(9999))
                            .bg(theme.colors.accent)
                            .text_color(white())
                            .child(text(std::to_string(count_))));
  if (enabled_) el = with_focus_ring(std::move(el), id_, window, app);
  // The face shrinks in place: its box in the layout keeps its natural size.
  const float scale = 1 - 0.03f * pressed;
  return AnyElement(scale::Scaled(id_, div().flex().flex_shrink_0().child(std::move(el)), scale)
                        .showing(std::string_view(label_),
                                 icon_ ? std::optional<icon::IconName>(icon_->name) : std::nullopt, count_));
}

Hsla SystemButton::background(const theme::Theme& t) {
  return t.is_dark ? framework::white().opacity(0.07f) : framework::black().opacity(0.075f);
}
Hsla SystemButton::text(const theme::Theme& t) {
  return (t.is_dark ? framework::white() : framework::black()).opacity(0.85f);
}

// Sets no hover or press look: the colours depend on the theme alone, and a disabled button is
// faded as a whole.
framework::AnyElement SystemButton::into_element() && {
  return component([self = std::make_shared<SystemButton>(std::move(*this))](framework::Window& window,
                                                                             framework::App& app) {
    const auto& theme = theme::ActiveTheme::theme(app);
    auto el =
        Typography::typeface(button(self->id, self->label, self->enabled, window, app), Face::Inter, 13, 400)
            .flex_row()
            .flex_shrink_0()
            .items_center()
            .h(rpx(24))
            .p_x(rpx(11))
            .rounded(rpx(6))
            .bg(background(theme))
            .text_color(text(theme))
            .child(framework::text(self->label));
    // A disabled button leaves here, before the focus ring and the click handler are attached.
    if (!self->enabled) return framework::AnyElement(std::move(el).opacity(0.5f));
    el = with_focus_ring(std::move(el), self->id, window, app);
    if (self->on_click) std::move(el).on_click(std::move(self->on_click));
    return framework::AnyElement(std::move(el));
  });
}

// h = 0 gives the tertiary text colour and h = 1 the primary one.
Hsla CloseButton::icon_color(const theme::Theme& t, float h) {
  return theme::colors::mixed(t.colors.text_tertiary, t.colors.text_primary, h);
}
// The opacity runs from 0.05 at rest to 0.10 when fully hovered.
Hsla CloseButton::background(const theme::Theme& t, float h) {
  return (t.is_dark ? framework::white() : framework::black()).opacity(0.05f + 0.05f * h);
}

// Each hover callback takes its own copy of the theme, since it is kept after the building
// function returns.
framework::AnyElement CloseButton::into_element() && {
  return component([self = std::make_shared<CloseButton>(std::move(*this))](framework::Window& window,
                                                                            framework::App& app) {
    const auto& theme = theme::ActiveTheme::theme(app);
    auto el =
        Help::help(button(self->id, "Close", true, window, app), "Close")
            .w(rpx(24))
            .h(rpx(24))
            .flex()
            .flex_shrink_0()
            .items_center()
            .justify_center()
            .rounded(framework::px(9999))
            .hover_fill(control_hover_fill([theme](float h) { return std::optional(background(theme, h)); }))
            .child(icon::Icon{11, icon_color(theme, 0), icon::IconName::X}.render_following(
                [theme](float h) { return icon_color(theme, h); }));
    el = with_focus_ring(std::move(el), self->id, window, app);
    if (self->on_click) std::move(el).on_click(std::move(self->on_click));
    return framework::AnyElement(std::move(el));
  });
}

}  // namespace tavrin::ui
