#pragma once
// The sidebar's pieces: section titles, page rows with their shortcut
// hints, the toggle button, the settings row and the drag cursor. Each is
// built afresh every frame; only hover flags and the hint's spring persist.

#include <optional>
#include <string_view>

#include "interface/features/kit/sidebar_item.h"
#include "interface/framework/element.h"
#include "interface/ui/button.h"

namespace tavrin::features::main_window::sidebar {

// A section's title followed by a rule that runs to the list's right edge.
framework::AnyElement section_header(std::string_view title, framework::App& app);

struct SidebarRow {
  std::optional<unsigned> shortcut;  // shown as "Ctrl+N"
  ui::ClickHandler on_click;
  bool selected = false;
  bool show_shortcut = false;
  SidebarItem item = SidebarItem::Home;

  framework::AnyElement into_element() &&;
};

struct SidebarToggleButton {
  ui::ClickHandler on_click;
  // True inside the open sidebar (it hides it), false while collapsed.
  bool expanded = true;

  framework::AnyElement into_element() &&;
};

struct SettingsRow {
  ui::ClickHandler on_click;

  framework::AnyElement into_element() &&;
};

// A zero-size canvas that keeps the whole window's cursor a left-right
// resize cursor while it is drawn.
framework::AnyElement resize_cursor();

// The hint's spring: stiffness 986.9605, mass 1 (critically damped, 5 Hz).
double hint_response();

}  // namespace tavrin::features::main_window::sidebar
