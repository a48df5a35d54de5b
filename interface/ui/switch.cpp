/*
 * Turns a switch description into an element. The consumed Switch is moved behind a shared
 * pointer, so the component's builder can be copied and still own the values. One spring progress
 * t, kept under the id's "thumb" part, drives the thumb's place and the track and thumb colours
 * together. Nothing here flips the value: a click passes the opposite to the handler, and the look
 * changes once a Switch is built with the new value.
 */
#include "interface/ui/switch.h"

#include "interface/framework/window.h"
#include "interface/theme/colors.h"
#include "interface/ui/button.h"
#include "interface/ui/component.h"
#include "interface/ui/hover.h"
#include "interface/ui/units.h"

namespace tavrin::ui {

using framework::Hsla;
using theme::colors::mixed;

// Hover only strengthens the tracks: the accent goes from 0.88 to full opacity and the off tint
// from 0.12 to 0.16. The thumbs ignore h.
Switch::Colors Switch::colors(const theme::Theme& t, float h) {
  const Hsla tint = t.is_dark ? framework::white() : framework::black();
  return {t.colors.accent.opacity(0.88f + 0.12f * h), tint.opacity(0.12f + 0.04f * h), framework::white(),
          t.is_dark ? Hsla{0, 0, 0.7216f, 1} : framework::white()};
}

double Switch::thumb_response() { return spring_response(584, 1); }

framework::AnyElement Switch::into_element() && {
  return component(
      [self = std::make_shared<Switch>(std::move(*this))](framework::Window& window, framework::App& app) {
        using namespace framework;
        const auto& theme = theme::ActiveTheme::theme(app);
        const auto c = colors(theme, 0);
        // The thumb's spring rests within 0.001 of its end.
        const double response = thumb_response();
        const float t = Transition::keyed(part_key(self->id_, "thumb"), window, app, self->on_)
                            .animate(self->on_ ? 1 : 0, tween::Easing::spring(response), window, app,
                                     2 * response, kSpringRest);

        AccessibilityProps a11y;
        a11y.role = Role::Switch;
        a11y.label = self->label_;
        a11y.toggled = self->on_;
        a11y.disabled = !self->enabled_;
        auto el = div().id(self->id_).accessibility(a11y);
        if (self->enabled_) {
          // The track follows the pointer without a frame built.
          auto track = [theme, t](float h) {
            // Uses the t captured at build, so a hover change in mid-spring blends the track at
            // the same progress as the thumb.
            const auto at = colors(theme, h);
            return std::optional(mixed(at.off_track, at.on_track, t));
          };
          el = focusable(std::move(el), self->id_, window, app)
                   .hover_fill(control_hover_fill(std::move(track)))
                   .cursor_pointer()
                   .on_click([handler = self->on_change_, next = !self->on_](
                                 const ClickEvent&, Window& w, App& a) { (*handler)(next, w, a); });
        } else {
          std::move(el).opacity(0.45f);
        }
        // The thumb's left edge runs from 2 at t = 0 to 18 at t = 1. With a width of 16 it then
        // ends at 34, leaving the same gap of 2 in the 36-wide track.
        std::move(el)
            .relative_pos()
            .flex_shrink_0()
            .w(rpx(36))
            .h(rpx(20))
            .rounded(px(9999))
            .bg(mixed(c.off_track, c.on_track, t))
            .child(div()
                       .absolute()
                       .top(rpx(2))
                       .left(rpx(2 + 16 * t))
                       .w(rpx(16))
                       .h(rpx(16))
                       .rounded(px(9999))
                       .bg(mixed(c.off_thumb, c.on_thumb, t))
                       .shadow({BoxShadow{black().opacity(0.18f), {0, 0.5f}, 1, 0}}));
        // A disabled switch gets neither focus, click handler nor ring, only the dimming.
        if (self->enabled_) el = with_focus_ring(std::move(el), self->id_, window, app);
        return AnyElement(std::move(el));
      });
}

}  // namespace tavrin::ui
