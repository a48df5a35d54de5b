#pragma once
// Pixels of a window's frames for the partial-frame tests: the whole last
// frame, an element's device pixels, and a comparison outside a rectangle.

#include <QImage>
#include <QRect>

#include "interface/framework/scene_raster.h"
#include "interface/framework/window.h"

namespace tavrin::testing {

// The last frame painted whole on white.
inline QImage whole_frame(const framework::Window& w) {
  QImage image(static_cast<int>(w.viewport_size().width * w.scale_factor()),
               static_cast<int>(w.viewport_size().height * w.scale_factor()),
               QImage::Format_ARGB32_Premultiplied);
  framework::paint_area(w.scene(), image, {0, 0, image.width(), image.height()}, w.scale_factor(), false);
  return image;
}

// The device pixels a box at `b` may touch at `scale`.
inline QRect device_of(framework::Bounds b, float scale) {
  return QRectF(b.left() * scale, b.top() * scale, b.size.width * scale, b.size.height * scale)
      .toAlignedRect()
      .adjusted(-1, -1, 1, 1);
}

// Whether `a` and `b` hold the same pixels outside `except`.
inline bool same_outside(const QImage& a, const QImage& b, const QRect& except) {
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (!except.contains(x, y) && a.pixel(x, y) != b.pixel(x, y)) return false;
  return true;
}

}  // namespace tavrin::testing
