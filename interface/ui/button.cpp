/*
 * Builds buttons and gives controls keyboard focus and a visible focus ring. A control's focus
 * handle lives in the window's element state under a key made from its id, so the helpers that
 * make a control focusable and those that draw its ring find the same handle when given the same
 * id. The rings are absolutely positioned children, added only while focus should be visible.
 */
#include "interface/ui/button.h"

#include "interface/framework/window.h"
#include "interface/ui/hover.h"
#include "interface/ui/transition.h"

namespace tavrin::ui {

namespace {
struct FocusSlot {
  framework::FocusHandle handle;
};
}  // namespace

framework::FocusHandle control_focus(const framework::ElementId& id, framework::Window& window,
                                     framework::App& app) {
  return window
      .element_state<FocusSlot>(part_key(id, "focus"),
                                [&] {
                                  auto h = app.focus_handle();
                                  // Set when the handle is created, so the control can be reached
                                  // with the Tab key.
                                  h.tab_stop(true);
                                  return FocusSlot{h};
                                })
      ->handle;
}

framework::StatefulDiv focusable(framework::StatefulDiv element, const framework::ElementId& id,
                                 framework::Window& window, framework::App& app) {
  return std::move(element).track_focus(control_focus(id, window, app));
}

framework::StatefulDiv with_focus_ring(framework::StatefulDiv element, const framework::ElementId& id,
                                       framework::Window& window, framework::App& app) {
  return with_focus_ring(std::move(element), control_focus(id, window, app), window, app);
}

// Takes the handle directly, for callers that hold one; the overload above looks it up by id and
// ends here.
framework::StatefulDiv with_focus_ring(framework::StatefulDiv element, const framework::FocusHandle& focus,
                                       framework::Window& window, framework::App& app) {
  if (!focus_visible(focus, window)) return element;
  const auto ring = focus_ring(app);
  const float rem = window.rem_size();
  // Refers into `element`, so the radii must be read before `child` consumes it; they are, as the
  // ring is built as its argument.
  const auto& r = element.get_style().corner_radius_lengths;
  // Corners grow by the ring's width so that the curves stay concentric: a corner of 8 with a
  // spread of 2 becomes 10.
  auto grow = [&](const framework::Length& l) {
    return framework::px(l.resolve_or_zero(std::nullopt, rem) + ring.spread_radius);
  };
  // The negative inset pushes the ring's box out by the spread on each side, and a border of the
  // same width fills that gap, leaving the element itself uncovered.
  return std::move(element).child(
      framework::div()
          .absolute()
          .inset(framework::px(-ring.spread_radius))
          .rounded_corners(grow(r.top), grow(r.right), grow(r.bottom), grow(r.left))
          .border(ring.spread_radius)
          .border_color(ring.color));
}

// Draws the ring within the element's own bounds, so nothing reaches past its edge. The box is the
// same size as the element, so the corner radii are used unchanged.
framework::StatefulDiv with_inner_focus_ring(framework::StatefulDiv element, const framework::ElementId& id,
                                             framework::Window& window, framework::App& app) {
  if (!focus_visible(control_focus(id, window, app), window)) return element;
  const auto ring = focus_ring(app);
  const auto& r = element.get_style().corner_radius_lengths;
  return std::move(element).child(framework::div()
                                      .absolute()
                                      .inset(framework::px(0))
                                      .rounded_corners(r.top, r.right, r.bottom, r.left)
                                      .border(ring.spread_radius)
                                      .border_color(ring.color));
}

// Supplies the role, label, cursor and press handling but no focus handle; `button` adds that for
// enabled buttons.
framework::StatefulDiv caption_button(framework::ElementId id, std::string label, framework::Window&,
                                      framework::App&) {
  return framework::div()
      .id(id)
      .role(framework::Role::Button)
      .label(std::move(label))
      .cursor_pointer()
      .on_mouse_down(framework::MouseButton::Left,
                     [](const framework::MouseDownEvent& e, framework::Window&, framework::App& app) {
                       // Records where the press began as an application-wide value, replaced by
                       // the next press on such a button.
                       app.set_global(ControlPress{e.position});
                     });
}

framework::StatefulDiv button(framework::ElementId id, std::string label, bool enabled,
                              framework::Window& window, framework::App& app) {
  // `id` is passed by copy here because `focusable` needs it again for the focus key.
  if (enabled) return focusable(caption_button(id, std::move(label), window, app), id, window, app);
  // A disabled button keeps its role and label for accessibility, but gets no press handler,
  // pointer cursor or focus handle, so it is not a tab stop.
  auto element = framework::div().id(id).role(framework::Role::Button).label(std::move(label));
  element.accessibility_ref().disabled = true;
  return element;
}

}  // namespace tavrin::ui
