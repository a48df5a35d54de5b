#pragma once
// The hairlines of the list toolbars and rows.

#include "interface/framework/element.h"

namespace tavrin::features::list_controls {

// A vertical hairline 1 x 14 px between toolbar buttons.
framework::AnyElement toolbar_divider(framework::App& app);
// The 1-px hairline along the bottom edge of a list row (absolutely placed).
framework::AnyElement row_divider(framework::App& app);

}  // namespace tavrin::features::list_controls
