#pragma once
// The check box of the settings forms: a 16-px rounded box in a 22-px cell
// that fills and draws its tick along a spring when checked.

#include "interface/framework/element.h"

namespace tavrin::features::settings {

// `key` names the box's animation among its siblings.
framework::AnyElement check_box(bool checked, const framework::ElementId& key, framework::Window& window,
                                framework::App& app);

}  // namespace tavrin::features::settings
