#pragma once

// Hover and press state of an element, kept under its id, with the
// transitions its looks follow.

#include "interface/framework/element.h"
#include "interface/theme/theme.h"
#include "interface/ui/transition.h"

namespace tavrin::ui {

// Whether the pointer is over an element, kept under the element's id with
// its animated transition.
struct HoverState {
  framework::Entity<bool> hovered;
  Transition transition;

  static HoverState keyed(const framework::ElementId& key, framework::Window& window, framework::App& app);
  bool is_hovered(framework::App& app) const { return hovered.read(app); }
  // For the element's hover listener: stores and notifies only on a change.
  framework::HoverListener listener() const;
};

// Whether the primary button is held down on an element, kept under (id, "press").
struct PressState {
  framework::Entity<bool> pressed;
  Transition transition;

  static PressState keyed(const framework::ElementId& id, framework::Window& window, framework::App& app);
  bool is_pressed(framework::App& app) const { return pressed.read(app); }
  // Stores `value` and notifies, only when it differs.
  std::function<void(framework::App&)> setter(bool value) const;
  // A primary release anywhere (in capture) or outside clears the flag; a
  // primary press over the element sets it, only when enabled.
  framework::StatefulDiv track(framework::StatefulDiv element, bool enabled) const;
};

// How far a control is into its hovered and its pressed look.
struct Interaction {
  float hover = 0;
  float press = 0;

  // Hover eases out over 0.12 s (0 and not advanced while disabled); press
  // follows a critically damped spring of `response` seconds.
  static Interaction of(const HoverState& hover, const PressState& press, bool enabled,
                        framework::Window& window, framework::App& app, double response);
  // look(hovered, pressed) blended for this frame.
  template <class Look>
  framework::Hsla color(Look&& look) const {
    return blend(look(false, false), look(true, false), look(false, true), look(true, true));
  }
  framework::Hsla blend(framework::Hsla rest, framework::Hsla hovered, framework::Hsla pressed,
                        framework::Hsla both) const;
  // The same blend for plain numbers.
  float blend(float rest, float hovered, float pressed, float both) const;
};

inline constexpr double kHoverFade = 0.12;

// A control's hover look without a frame built: `fill(h)` as its
// background, h easing out from 0 (away) to 1 (hovered) over `duration`;
// the parts inside that follow it (hover_border_color, Svg::hover_color)
// take the same h.
framework::HoverFill control_hover_fill(std::function<std::optional<framework::Hsla>(float)> fill,
                                        double duration = kHoverFade);
// `tint` as the background while the pointer is over the control, nothing
// otherwise, turning at once.
framework::HoverFill tint_while_hovered(framework::Hsla tint);

// The focus ring's opacity of the accent: in the dark appearance the lowest
// at which the ring stands 3:1 against the background and the surface; in
// the light one the whole accent, which stays short of that there (2.76:1).
float focus_ring_opacity(const theme::Theme& theme);
// The focus ring: a solid 3-px halo in the accent at focus_ring_opacity.
framework::BoxShadow focus_ring(framework::App& app);
// True while `focus` holds focus that the keyboard moved there.
bool focus_visible(const framework::FocusHandle& focus, const framework::Window& window);

}  // namespace tavrin::ui
