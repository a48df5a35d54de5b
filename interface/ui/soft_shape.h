#pragma once

// Soft shapes: gradient ellipses and rectangles with feathered edges,
// rastered once per look and cached.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "interface/framework/element.h"

namespace tavrin::ui {

namespace gradient {
// A point of a shape's box: (0, 0) its top-left, (1, 1) its bottom-right.
struct UnitPoint {
  float x = 0, y = 0;
};
}  // namespace gradient

namespace soft_shape {

using gradient::UnitPoint;

struct Linear {
  UnitPoint start, end;
  std::vector<framework::Hsla> colors;  // evenly spaced from start to end
};
struct Radial {
  float start_radius = 0, end_radius = 0;  // logical pixels from the centre
  std::vector<framework::Hsla> colors;
};
using Paint = std::variant<Linear, Radial>;
std::string debug_text(const Paint& paint);

enum class SoftShapeKind : std::uint8_t { Ellipse = 0, Rectangle = 1 };

// A gradient blob with a Gaussian-feathered edge, drawn from a cached image.
struct SoftShape {
  Paint paint = Linear{};
  framework::Size size{};
  float feather = 0;   // the edge's deviation, logical pixels
  float rotation = 0;  // clockwise degrees about the centre
  framework::Point center{};
  float opacity = 1;
  float scale = 1;
  SoftShapeKind kind = SoftShapeKind::Ellipse;

  // Room around the shape for its rotated corners and the blur's tails.
  float margin() const;
  std::uint64_t key() const;
  // From the thread's cache; rastered when the look is new.
  std::shared_ptr<framework::RenderImage> image() const;
  // The positioned box holding the image.
  framework::AnyElement render() const;
};

// Raster pixels per logical pixel for a feather.
float resolution(float feather);
// The raster's size in pixels.
framework::Size raster_size(const SoftShape& shape);
std::shared_ptr<framework::RenderImage> rasterize(const SoftShape& shape);
// Images in the thread's cache.
std::size_t cached_images();

}  // namespace soft_shape

}  // namespace tavrin::ui
