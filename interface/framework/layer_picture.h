#pragma once
// Painting a running layer's picture into its pixels.

#include <QImage>
#include <QPoint>
#include <optional>

#include "interface/framework/scene_raster.h"

namespace tavrin::framework {

// Paints a layer's picture `scene` anew into `image`, whose top left is
// the device pixel `at`: cleared but for `base` (device pixels, as
// opaque_base finds them), where the base is filled, not laid over what
// was there.
void paint_layer_picture(const Scene& scene, QImage& image, QPoint at, float scale,
                         std::optional<DeviceRect> base);

}  // namespace tavrin::framework
