#pragma once

// Gaussian blur on float rasters: kernels, separable and direct passes,
// rounded-rectangle masks, and the premultiplied colours they work in.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "interface/framework/color.h"
#include "interface/framework/geometry.h"

namespace tavrin::framework {
class RenderImage;
}

namespace tavrin::ui::blur {

// One premultiplied colour: r·a, g·a, b·a, a.
struct Premultiplied {
  float r = 0, g = 0, b = 0, a = 0;
  static Premultiplied from_color(framework::Hsla color);
  friend bool operator==(const Premultiplied&, const Premultiplied&) = default;
};

// Where a blurred raster belongs, logical pixels.
struct LogicalBounds {
  float x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const LogicalBounds&, const LogicalBounds&) = default;
};

template <std::size_t N>
struct Blurred;

// Row-major float pixels, N channels each; new pixels are zero.
template <std::size_t N>
class Raster {
 public:
  static_assert(N == 1 || N == 4);
  Raster() = default;
  Raster(std::size_t width, std::size_t height) : width_(width), height_(height), data_(width * height * N) {}
  Raster(Raster&&) noexcept = default;
  Raster& operator=(Raster&&) noexcept = default;
  Raster(const Raster&) = delete;
  Raster& operator=(const Raster&) = delete;
  Raster clone() const {
    Raster r(width_, height_);
    r.data_ = data_;
    return r;
  }

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  bool empty() const { return width_ == 0 || height_ == 0; }
  float* pixel(std::size_t x, std::size_t y) { return data_.data() + (y * width_ + x) * N; }
  const float* pixel(std::size_t x, std::size_t y) const { return data_.data() + (y * width_ + x) * N; }
  float* data() { return data_.data(); }
  const float* data() const { return data_.data(); }

  // Colour rasters: an anti-aliased rounded rectangle, coloured per pixel.
  void fill_rounded_rect(
      framework::Bounds rect, float radius,
      const std::function<Premultiplied(std::size_t column, std::size_t row)>& color) requires(N == 4);
  // Colour rasters: the mask tinted, its top-left at (x, y), `scale` mask
  // pixels to one raster pixel, sampled bilinearly.
  void draw_mask(const Raster<1>& mask, Premultiplied color, float x, float y, float scale) requires(N == 4);
  // Masks: adds the outline of a rounded rectangle, `line_width` thick and
  // centred on its edge.
  void stroke_rounded_rect(framework::Bounds rect, float radius, float line_width) requires(N == 1);

  // Half the size each way (rounded up), each pixel a 2 x 2 box average.
  Raster halved() const;
  // Gaussian blur in place; the outside counts as transparent.
  void blur(float sigma);
  // A padded, blurred copy and where it lies in logical pixels; `origin` is
  // this raster's top-left in logical pixels, `scale` its pixels per
  // logical pixel, `radius` the deviation in logical pixels.
  Blurred<N> blurred(framework::Point origin, float scale, float radius) const;

  // Masks: the image of the mask painted in `color`.
  std::shared_ptr<framework::RenderImage> tinted_image(framework::Hsla color) const requires(N == 1);
  // Colour rasters: the image, straight alpha.
  std::shared_ptr<framework::RenderImage> into_image() && requires(N == 4);

 private:
  std::size_t width_ = 0, height_ = 0;
  std::vector<float> data_;
};

template <std::size_t N>
struct Blurred {
  Raster<N> raster;
  LogicalBounds bounds;
};

// exp(-i² / 2σ²) for i = -R..R, R = ceil(3σ); not normalised.
std::vector<float> gaussian_kernel(float sigma);

// The effective corner radius and the signed distance of (px, py) to a
// rounded rectangle, negative inside.
float rounded_rect_distance(framework::Bounds rect, float radius, float px, float py);

// The blur by a direct two-dimensional convolution, for comparison only.
void blur_direct(Raster<1>& raster, float sigma);

}  // namespace tavrin::ui::blur
