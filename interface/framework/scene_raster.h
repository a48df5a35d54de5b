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

// The device pixels (at `scale`) where `after` may draw otherwise than
// `before`: the extents, within their clips, of the primitives that one
// draws and the other does not (a primitive counts with its clips, opacity
// and transforms). Nothing when both draw the same.
std::optional<DeviceRect> damage(const Scene& before, const Scene& after, float scale);

// The smallest rectangle holding both.
DeviceRect united(const DeviceRect& a, const DeviceRect& b);

// Paints `scene` (at `scale`) over `area` of `target`, device pixels within
// it, on white or, when `transparent`, on nothing; the rest of `target`
// stays as it was. Painting the whole image gives the same pixels as
// painting any part of it over a frame painted before.
void paint_area(const Scene& scene, QImage& target, DeviceRect area, float scale, bool transparent);

}  // namespace tavrin::framework
