#pragma once
// The background of a pill in the recording window that lightens while the
// pointer is over it, fading as the toolkit's hover does.

#include "interface/framework/element.h"

namespace tavrin::features::recording {

// A disabled pill keeps `rest`; `dim` scales the fill's opacity.
framework::HoverFill hover_fill(framework::Hsla rest, framework::Hsla hovered, bool enabled, float dim = 1);

}  // namespace tavrin::features::recording
