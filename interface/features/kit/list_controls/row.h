#pragma once
// What a list row's button does besides its content.

#include <optional>

#include "interface/framework/element.h"
#include "interface/ui/button.h"

namespace tavrin::features::list_controls {

// The last row's rounded bottom corners, the hover or selection surface, the
// click and the right press, onto the row's button.
void finish_row(framework::StatefulDiv& row, bool rounded_bottom,
                const std::optional<framework::Hsla>& surface, ui::ClickHandler on_click,
                framework::MouseDownListener on_secondary_mouse_down);

}  // namespace tavrin::features::list_controls
