/*
 * Draws a modal card over a dimmed backdrop and springs it open and shut. A render steps the
 * Presentation kept in element state, turns the progress into opacity and scale, and asks for
 * another frame until the spring rests. A set on_closed_ marks the overlay as closing: the target
 * becomes 0, the dismiss and Tab handlers are left off, and once settled a deferred call gives
 * back the focus and runs on_closed_.
 */
#include "interface/ui/modal_overlay.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/scale.h"

namespace tavrin::ui::modal_overlay {

namespace fw = framework;

StepResult step(Presentation& p, float target, fw::Instant now) {
  if (target != p.target) {
    // A settled spring asks for no frames, so last_step may be long past; without this reset the
    // idle time would count as motion and the card would jump. A target changed in mid-flight
    // keeps value, velocity and last_step, so the movement turns round smoothly.
    if (p.settled) p.last_step = now;
    p.target = target;
    p.settled = false;
  }
  if (!p.settled) {
    const double dt = std::max(0.0, std::chrono::duration<double>(now - p.last_step).count());
    const double x = p.value - p.target;
    const double e = std::exp(-kOmega * dt);
    const double offset = ((1 + kOmega * dt) * x + dt * p.velocity) * e;
    const double velocity = (-kOmega * kOmega * dt * x + (1 - kOmega * dt) * p.velocity) * e;
    p.value = static_cast<float>(p.target + offset);
    p.velocity = static_cast<float>(velocity);
  }
  p.last_step = now;
  // Both must be small, as a fast spring may just be passing the target.
  if (std::abs(p.value - p.target) <= 0.01f && std::abs(p.velocity) <= kRestVelocity) {
    p.value = p.target;
    p.velocity = 0;
    p.settled = true;
  }
  // The clamp leaves p.value alone, so the next step goes on from the true position.
  return {p.settled, std::clamp(p.value, 0.f, 1.f)};
}

// Progress 0.5 gives 0.97; from 31.5/32 upwards it rounds to full size, before the spring has
// settled.
float card_scale(float progress) { return 0.94f + 0.06f * (std::round(32 * progress) / 32); }

bool cycle_focus_within(const fw::FocusHandle& container, bool forward, fw::Window& window) {
  auto stops = window.tab_stops_within(container);
  if (stops.empty()) return false;
  // This start holds when no stop has the focus. Below, adding size() - 1 steps back without
  // unsigned underflow: of 3 stops, 0 goes to 2.
  std::size_t at = forward ? 0 : stops.size() - 1;
  for (std::size_t i = 0; i < stops.size(); ++i)
    if (stops[i].is_focused(window))
      at = forward ? (i + 1) % stops.size() : (i + stops.size() - 1) % stops.size();
  window.focus(stops[at]);
  return true;
}

fw::AnyElement ModalOverlay::render(fw::Window& window, fw::App& app) && {
  // Read first, because on_closed_ is moved from below and later branches still need the answer.
  const bool closing = bool(on_closed_);
  const fw::Instant now = app.now();
  auto p = window.element_state<Presentation>(fw::ElementId("modal-presentation"), [&] {
    Presentation fresh;
    fresh.last_step = now;
    // Has to be recorded before the modal takes the focus below.
    fresh.previous_focus = window.focused_handle().value_or(fw::FocusHandle{});
    return fresh;
  });
  const StepResult r = step(*p, closing ? 0.f : 1.f, now);
  const float v = r.progress;
  const fw::FocusHandle focus = focus_;
  if (!closing && (!std::exchange(p->focus_taken, true) || !window.focused())) {
    // Opening takes the focus, and focus let go inside the modal stays in it.
    if (!focus.contains_focused(window)) window.focus(focus);
  }
  if (r.settled && closing) {
    window.defer([p, focus, on_closed = std::move(on_closed_)](fw::Window& w, fw::App& a) {
      // A settled, closing overlay may be rendered again before its host drops it. The flag keeps
      // the focus from being given back twice, while on_closed runs for each such render. Focus
      // that has moved outside the modal stays there.
      if (!p->focus_returned) {
        p->focus_returned = true;
        if (p->previous_focus && (focus.contains_focused(w) || !w.focused())) w.focus(p->previous_focus);
      }
      on_closed(w, a);
    });
  } else if (!r.settled) {
    window.request_animation_frame();
  }
  const float scale = card_scale(v);
  const auto& theme = theme::ActiveTheme::theme(app);

  auto background = fw::div()
                        .absolute()
                        .inset(fw::px(0))
                        .rounded(fw::px(22))
                        .bg(theme.colors.surface)
                        .shadow({{fw::black().opacity(0.24f), {0, 18}, 34, 0}});
  if (surface_) std::move(background).child(std::move(surface_));
  auto card = fw::div()
                  .relative_pos()
                  .max_w(fw::relative(1))
                  .max_h(fw::relative(1))
                  .opacity(v)
                  .child(fw::div().id("modal-card").absolute().inset(fw::px(0)).block_mouse())
                  .child(std::move(background))
                  .child(fw::div().child(std::move(content_)))
                  .child(fw::div()
                             .absolute()
                             .inset(fw::px(0))
                             .rounded(fw::px(22))
                             .border(1)
                             .border_color(fw::white().opacity(0.16f)));
  // Added last, over the content, to keep the mouse off it while the card moves.
  if (closing || scale < 1)
    std::move(card).child(fw::div().id("modal-animating").absolute().inset(fw::px(0)).block_mouse());

  auto backdrop =
      fw::div().id("modal-backdrop").absolute().inset(fw::px(0)).bg(fw::black().opacity(0.7f)).opacity(v);
  auto dismiss = on_dismiss_;
  if (!closing)
    std::move(backdrop).on_mouse_down(
        fw::MouseButton::Left,
        [dismiss](const fw::MouseDownEvent&, fw::Window& w, fw::App& a) { (*dismiss)(w, a); });

  auto overlay = fw::div()
                     .id("modal-overlay")
                     .absolute()
                     .inset(fw::px(0))
                     .key_context("TavrinModal")
                     .track_focus(focus)
                     .child(std::move(backdrop))
                     .child(fw::div()
                                .absolute()
                                .inset(fw::px(0))
                                .pt(fw::px(52))
                                .pb(fw::px(52))
                                .pl(fw::px(32))
                                .pr(fw::px(32))
                                .flex()
                                .items_center()
                                .justify_center()
                                .child(scale::scaled_about_centre(std::move(card), scale)));
  if (!closing) {
    std::move(overlay)
        .block_mouse()
        .on_action<DismissModal>(
            [dismiss](const DismissModal&, fw::Window& w, fw::App& a) { (*dismiss)(w, a); })
        .on_key_down([focus](const fw::KeyDownEvent& e, fw::Window& w, fw::App&) {
          // Tab and Shift-Tab go round the modal's own stops.
          const auto& k = e.keystroke;
          if (k.key != "tab" || k.modifiers.control || k.modifiers.alt || k.modifiers.platform) return;
          // Without a stop to move to, the key is left to other handlers.
          if (cycle_focus_within(focus, !k.modifiers.shift, w)) w.stop_propagation();
        });
  }
  return overlay;
}

void bind_keys(fw::App& app) { app.bind_keys({fw::KeyBinding("escape", DismissModal{}, "TavrinModal")}); }

}  // namespace tavrin::ui::modal_overlay
