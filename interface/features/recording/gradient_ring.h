#pragma once
// The thin outline with a vertical two-colour gradient that the panel's box,
// the dismiss button and the microphone button draw just inside their edge.

#include "interface/framework/element.h"

namespace tavrin::features::recording {

// A canvas covering its parent (absolute, insets 0) that strokes the ring.
framework::AnyElement gradient_ring(framework::Hsla top, framework::Hsla bottom, float radius);
// The ring's stroke for a canvas of `bounds`.
void paint_gradient_ring(framework::Bounds bounds, framework::Hsla top, framework::Hsla bottom, float radius,
                         framework::Window& window);

}  // namespace tavrin::features::recording
