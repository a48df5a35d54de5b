#include "interface/ui/hover.h"

#include "interface/framework/window.h"
#include "interface/theme/colors.h"
#include "interface/theme/motion.h"
#include "interface/theme/theme.h"

namespace tavrin::ui {

namespace {

struct FlagSlot {
  framework::Entity<bool> flag;
  framework::Entity<tween::Tween> tween;
};

std::shared_ptr<FlagSlot> flag_slot(const framework::ElementId& key, framework::Window& window,
                                    framework::App& app) {
  auto slot = window.element_state<FlagSlot>(key, [&] {
    return FlagSlot{app.new_entity<bool>(false), Transition::at_rest(app, 0.0)};
  });
  // A change of the flag draws the window again.
  window.note_rendered(slot->flag.id());
  window.note_rendered(slot->tween.id());
  return slot;
}

std::function<void(framework::App&)> store(framework::Entity<bool> flag, bool value) {
  return [flag = std::move(flag), value](framework::App& app) {
    if (flag.read(app) == value) return;
    flag.update(app, [&](bool& v, auto& cx) {
      v = value;
      cx.notify();
    });
  };
}

}  // namespace

HoverState HoverState::keyed(const framework::ElementId& key, framework::Window& window,
                             framework::App& app) {
  auto slot = flag_slot(key, window, app);
  return {slot->flag, Transition(slot->tween)};
}

framework::HoverListener HoverState::listener() const {
  return [flag = hovered](bool now, framework::Window&, framework::App& app) { store(flag, now)(app); };
}

PressState PressState::keyed(const framework::ElementId& id, framework::Window& window, framework::App& app) {
  auto slot = flag_slot(part_key(id, "press"), window, app);
  return {slot->flag, Transition(slot->tween)};
}

std::function<void(framework::App&)> PressState::setter(bool value) const { return store(pressed, value); }

framework::StatefulDiv PressState::track(framework::StatefulDiv element, bool enabled) const {
  using framework::MouseButton;
  auto release = setter(false);
  std::move(element)
      .capture_mouse_up(MouseButton::Left, [release](const framework::MouseUpEvent&, framework::Window&,
                                                     framework::App& app) { release(app); })
      .on_mouse_up_out(MouseButton::Left, [release](const framework::MouseUpEvent&, framework::Window&,
                                                    framework::App& app) { release(app); });
  if (enabled)
    std::move(element).on_mouse_down(
        MouseButton::Left, [press = setter(true)](const framework::MouseDownEvent&, framework::Window&,
                                                  framework::App& app) { press(app); });
  return element;
}

Interaction Interaction::of(const HoverState& hover, const PressState& press, bool enabled,
                            framework::Window& window, framework::App& app, double response) {
  Interaction i;
  if (enabled)
    i.hover =
        hover.transition.ease(hover.is_hovered(app), tween::Easing::ease_out(), window, app, kHoverFade);
  i.press = press.transition.spring(press.is_pressed(app), window, app, response);
  return i;
}

framework::Hsla Interaction::blend(framework::Hsla rest, framework::Hsla hovered, framework::Hsla pressed,
                                   framework::Hsla both) const {
  using theme::colors::mixed;
  return mixed(mixed(rest, hovered, hover), mixed(pressed, both, hover), press);
}

float Interaction::blend(float rest, float hovered, float pressed, float both) const {
  auto mix = [](float a, float b, float t) { return t <= 0 ? a : t >= 1 ? b : a + (b - a) * t; };
  return mix(mix(rest, hovered, hover), mix(pressed, both, hover), press);
}

framework::HoverFill control_hover_fill(std::function<std::optional<framework::Hsla>(float)> fill,
                                        double duration) {
  return {duration, [](double t) { return theme::motion::cubic_bezier(0, 0, 0.58f, 1, float(t)); },
          std::move(fill)};
}

framework::HoverFill tint_while_hovered(framework::Hsla tint) {
  return control_hover_fill([tint](float h) { return h > 0 ? std::optional(tint) : std::nullopt; }, 0);
}

float focus_ring_opacity(const theme::Theme& theme) { return theme.is_dark ? 0.65f : 1.0f; }

framework::BoxShadow focus_ring(framework::App& app) {
  const auto& theme = theme::ActiveTheme::theme(app);
  return {theme.colors.accent.opacity(focus_ring_opacity(theme)), {0, 0}, 0, 3};
}

bool focus_visible(const framework::FocusHandle& focus, const framework::Window& window) {
  return focus && focus.is_focused(window) && window.last_input_was_keyboard();
}

}  // namespace tavrin::ui
