#pragma once
// Drawing a scene into an image kept from frame to frame.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "interface/framework/scene.h"

namespace tavrin::framework {

// A rectangle of device pixels.
struct DeviceRect {
  int x = 0, y = 0, width = 0, height = 0;

  bool operator==(const DeviceRect&) const = default;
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

// Adds `r` to `parts`, rectangles apart from each other: the parts it meets
// or touches become one with it, and past eight parts all become one.
void add_part(std::vector<DeviceRect>& parts, DeviceRect r);

// The last primitive of `scene` that paints all of `area` (device pixels
// at `scale`) opaque whatever lies under it: a box of one opaque colour
// outside any opacity group or transform, holding `area` within its clips
// (a rounded box or clip holds what lies off its corners' reach left and
// right or above and below). Nothing when none does.
std::optional<std::size_t> covering(const Scene& scene, DeviceRect area, float scale);

// Paints `scene` (at `scale`) over `area` of `target`, device pixels within
// it, on white or, when `transparent`, on nothing; the rest of `target`
// stays as it was. Painting the whole image gives the same pixels as
// painting any part of it over a frame painted before.
void paint_area(const Scene& scene, QImage& target, DeviceRect area, float scale, bool transparent);

// What the primitives before prims[first] paint over an area, kept while
// only what comes from `first` on changes (running layers).
struct Backdrop {
  std::shared_ptr<QImage> pixels;
  DeviceRect area;
  std::size_t first = 0;
  float scale = 0;
  bool transparent = false;

  // Whether it holds what prims[0, first) paint at this scale and alpha.
  bool serves(std::size_t under, float at_scale, bool with_alpha) const {
    return pixels && first == under && scale == at_scale && transparent == with_alpha;
  }
};

// paint_area, starting from `backdrop` when it holds what prims[0, first)
// paint over the same area; otherwise it is made on the way. The pixels
// are those paint_area gives. `opaque`: the device pixels of `target` that
// the picture at prims[first] (a running layer's) holds opaque; where it is
// laid there as it is, the backdrop is not copied under it.
void paint_area_over(const Scene& scene, QImage& target, DeviceRect area, float scale, bool transparent,
                     std::size_t first, std::optional<Backdrop>& backdrop,
                     std::optional<DeviceRect> opaque = std::nullopt);

// The device pixels (at `scale`) that the scene's first primitive paints
// opaque whatever lay there before: the inside of a solid opaque quad with
// no border; all that follows is laid over it. Nothing for another first
// primitive.
std::optional<DeviceRect> opaque_base(const Scene& scene, float scale);

// Clears `image` to transparent but for `kept` (image pixels).
void clear_outside(QImage& image, std::optional<DeviceRect> kept);

}  // namespace tavrin::framework
