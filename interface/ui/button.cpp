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
                                  h.tab_stop(true);
                                  return FocusSlot{h};
                                })
      ->handle;
}

framework::Div focusable(framework::Div element, const framework::ElementId& id, framework::Window& window,
                         framework::App& app) {
  auto focus = control_focus(id, window, app);
  if (focus_visible(focus, window)) {
    auto shadows = element.get_style().box_shadows;
    shadows.push_back(focus_ring(app));
    element = std::move(element).shadow(std::move(shadows));
  }
  return std::move(element).track_focus(focus);
}

framework::Div button(framework::ElementId id, std::string label, bool enabled, framework::Window& window,
                      framework::App& app) {
  auto element = framework::div().id(id).role(framework::Role::Button).label(std::move(label));
  if (!enabled) return element;
  element = focusable(std::move(element), id, window, app).cursor_pointer();
  return std::move(element).on_mouse_down(
      framework::MouseButton::Left, [](const framework::MouseDownEvent& e, framework::Window&,
                                       framework::App& app) { app.set_global(ControlPress{e.position}); });
}

}  // namespace tavrin::ui
