#pragma once
// The side panel a page offers the main window: its open editor or detail
// sheet, rendered in place while the page holds it.

#include <functional>
#include <optional>

#include "interface/framework/element.h"

namespace tavrin::features::kit {

struct SidePanel {
  // The panel view's entity id, so the frame can tell one panel from the next.
  framework::EntityId id = 0;
  std::function<framework::AnyElement(framework::Window&, framework::App&)> render;
};

// Wraps a view entity as a side panel.
template <class V>
SidePanel side_panel_of(const framework::Entity<V>& view) {
  return SidePanel{view.id(), [view](framework::Window&, framework::App&) -> framework::AnyElement {
                     return framework::AnyElement(framework::view(view));
                   }};
}

}  // namespace tavrin::features::kit
