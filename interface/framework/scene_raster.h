#pragma once
// Drawing a scene into an image kept from frame to frame.

#include <optional>

#include "interface/framework/scene.h"

namespace tavrin::framework {

// A rectangle of device pixels.
struct DeviceRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Draws `scene` into a transparent device-pixel image kept from frame to
// frame. `drawn` is where the image may hold pixels (all of it when
// unknown): only that and what this scene can touch are cleared first, and
// `drawn` becomes the latter.
void draw_into(const Scene& scene, QImage& image, float scale, std::optional<DeviceRect>& drawn);

}  // namespace tavrin::framework
