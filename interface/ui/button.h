#pragma once

// The base of the toolkit's buttons: role, focus, pointer and the press
// that the window's drag area leaves alone.

#include <optional>
#include <string>

#include "interface/framework/element.h"

namespace tavrin::ui {

// Where the primary button last went down on an enabled toolkit button; the
// window's drag area ignores a press at exactly that position.
struct ControlPress {
  std::optional<framework::Point> position;
};

using ClickHandler = std::function<void(const framework::ClickEvent&, framework::Window&, framework::App&)>;

// The base of every toolkit button: id, role button with the label, and when
// enabled a Tab stop with the pointing hand and a press that records
// ControlPress. The caller styles it, passes it through with_focus_ring and
// attaches its click handler.
framework::StatefulDiv button(framework::ElementId id, std::string label, bool enabled,
                              framework::Window& window, framework::App& app);

// A control's clickable caption: role button with the label, the pointing
// hand and the press of a button, but no Tab stop of its own; the keyboard
// reaches the control it names.
framework::StatefulDiv caption_button(framework::ElementId id, std::string label, framework::Window& window,
                                      framework::App& app);

// The focus handle kept for a control under its id (a Tab stop).
framework::FocusHandle control_focus(const framework::ElementId& id, framework::Window& window,
                                     framework::App& app);
// Makes `element` a focusable Tab stop.
framework::StatefulDiv focusable(framework::StatefulDiv element, const framework::ElementId& id,
                                 framework::Window& window, framework::App& app);
// Adds the focus ring around a styled focusable control while the keyboard
// focused it: the halo follows the control's corner radius, outside its box.
framework::StatefulDiv with_focus_ring(framework::StatefulDiv element, const framework::ElementId& id,
                                       framework::Window& window, framework::App& app);
// The same for a control that tracks a focus handle of its own.
framework::StatefulDiv with_focus_ring(framework::StatefulDiv element, const framework::FocusHandle& focus,
                                       framework::Window& window, framework::App& app);

// The focus ring drawn inside the control's box, for full-width rows whose
// outer halo the list around them would clip or the next row would cover.
framework::StatefulDiv with_inner_focus_ring(framework::StatefulDiv element, const framework::ElementId& id,
                                             framework::Window& window, framework::App& app);

}  // namespace tavrin::ui
