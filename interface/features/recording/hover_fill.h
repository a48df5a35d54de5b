#pragma once
// The background of a pill in the recording window that lightens while the
// pointer is over it, fading as the toolkit's hover does.

#include "interface/framework/element.h"

namespace tavrin::features::recording {

struct HoverFill {
  framework::Hsla color;
  framework::HoverListener listener;
};

// A disabled pill keeps `rest`.
HoverFill hover_fill(const framework::ElementId& id, framework::Hsla rest, framework::Hsla hovered,
                     bool enabled, framework::Window& window, framework::App& app);

}  // namespace tavrin::features::recording
