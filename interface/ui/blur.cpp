/*
 * Draws antialiased rounded rectangles and masks into float rasters, blurs them on the CPU and
 * packs them as BGRA images. One-channel rasters hold coverage and become an image by tinting;
 * four-channel rasters hold premultiplied colour, which drawing composites and into_image divides
 * back out. Blurs use a normalised Gaussian kernel and count pixels past the edge as empty, so a
 * shape needs padding to spread into; blurred() adds it and reports the larger bounds.
 */
#include "interface/ui/blur.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "interface/framework/scene.h"

namespace tavrin::ui::blur {

using framework::Bounds;
using framework::Hsla;
using framework::Point;

namespace {

// NaN operands are ignored, as fmin does.
float min_ignoring_nan(float a, float b) { return std::fmin(a, b); }

// Casting a negative, NaN or too large double to an unsigned integer is undefined, so these become
// 0, 0 and the maximum.
std::size_t to_size(double v) {
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
    return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

struct Span {
  std::size_t begin = 0, end = 0;
  bool empty() const { return begin >= end; }
};

// Columns or rows from max(floor(a), 0) to min(ceil(b), limit).
Span clipped(float a, float b, std::size_t limit) {
  const double lo = std::max(std::floor(static_cast<double>(a)), 0.0);
  const double hi = std::min(std::ceil(static_cast<double>(b)), static_cast<double>(limit));
  // The negated comparison makes NaN give the empty span too. For a = 1.2, b = 3.5 and limit 10
  // the span is 1 to 4, that is columns 1, 2 and 3.
  if (!(hi > lo)) return {};
  return {to_size(lo), to_size(hi)};
}

std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f));
}

// Source-over of `s` at coverage c onto a premultiplied pixel.
void source_over(float* p, Premultiplied s, float c) {
  // Alpha 0.5 at coverage 0.5 keeps 0.75 of the old pixel. s must be premultiplied, since its
  // colour is not multiplied by its alpha here.
  const float keep = 1 - s.a * c;
  p[0] = s.r * c + p[0] * keep;
  p[1] = s.g * c + p[1] * keep;
  p[2] = s.b * c + p[2] * keep;
  p[3] = s.a * c + p[3] * keep;
}

std::vector<float> normalised_kernel(float sigma) {
  std::vector<float> k = gaussian_kernel(sigma);
  double sum = 0;
  for (float w : k) sum += w;
  for (float& w : k) w = static_cast<float>(w / sum);
  return k;
}

// out[j] += w · in[j + shift] over a row of `count` floats, where j + shift
// stays within the row.
void accumulate_row(float* out, const float* in, std::size_t count, std::ptrdiff_t shift, float w) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(count);
  // With count 8, shift -4 runs j from 4 to 7 and shift 4 runs it from 0 to 3.
  const std::ptrdiff_t begin = std::max<std::ptrdiff_t>(0, -shift);
  const std::ptrdiff_t end = std::min<std::ptrdiff_t>(n, n - shift);
  float* __restrict o = out;
  const float* __restrict s = in + shift;
  for (std::ptrdiff_t j = begin; j < end; ++j) o[j] += w * s[j];
}

template <std::size_t N>
void separable_blur(std::vector<float>& data, std::size_t width, std::size_t height, float sigma) {
  if (!(sigma >= 0.3f) || width == 0 || height == 0) return;
  const std::vector<float> kernel = normalised_kernel(sigma);
  const std::ptrdiff_t radius = static_cast<std::ptrdiff_t>(kernel.size() / 2);
  const std::size_t stride = width * N;
  std::vector<float> tmp(data.size());
  for (std::size_t y = 0; y < height; ++y) {
    const float* in = data.data() + y * stride;
    float* out = tmp.data() + y * stride;
    for (std::ptrdiff_t k = 0; k < static_cast<std::ptrdiff_t>(kernel.size()); ++k)
      accumulate_row(out, in, stride, (k - radius) * static_cast<std::ptrdiff_t>(N), kernel[k]);
  }
  // The second pass adds into data, so the first pass's input has to be cleared before it.
  std::fill(data.begin(), data.end(), 0.f);
  for (std::size_t y = 0; y < height; ++y) {
    float* out = data.data() + y * stride;
    for (std::ptrdiff_t k = 0; k < static_cast<std::ptrdiff_t>(kernel.size()); ++k) {
      const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) + k - radius;
      // Rows outside are skipped and the remaining weights are not rescaled, so edges fade as if
      // zeros lay beyond them.
      if (row < 0 || row >= static_cast<std::ptrdiff_t>(height)) continue;
      accumulate_row(out, tmp.data() + static_cast<std::size_t>(row) * stride, stride, 0, kernel[k]);
    }
  }
}

std::shared_ptr<framework::RenderImage> wrap_bgra(std::size_t width, std::size_t height,
                                                  const std::vector<std::uint8_t>& bytes) {
  return framework::RenderImage::from_bgra(static_cast<int>(width), static_cast<int>(height), bytes.data());
}

}  // namespace

Premultiplied Premultiplied::from_color(Hsla color) {
  const framework::Rgba c = color.to_rgba();
  return {c.r * c.a, c.g * c.a, c.b * c.a, c.a};
}

// Negative inside, zero on the outline, positive outside; the radius is limited to half the
// shorter side. For a 10 by 10 rectangle at the origin with radius 2, the point (5, 0.5) has qx =
// -3 and qy = 1.5, so the distance is 1.5 - 2 = -0.5.
float rounded_rect_distance(Bounds rect, float radius, float px, float py) {
  const float w = rect.size.width, h = rect.size.height;
  const float r = min_ignoring_nan(min_ignoring_nan(radius, w / 2), h / 2);
  const float qx = std::fabs(px - (rect.origin.x + w / 2)) - w / 2 + r;
  const float qy = std::fabs(py - (rect.origin.y + h / 2)) - h / 2 + r;
  return std::min(std::max(qx, qy), 0.f) + std::hypot(std::max(qx, 0.f), std::max(qy, 0.f)) - r;
}

// The weights are not normalised and reach three sigma each way: sigma 1 gives radius 3 and 7
// weights. A negative radius yields an empty kernel.
std::vector<float> gaussian_kernel(float sigma) {
  const double r = std::ceil(3.0 * static_cast<double>(sigma));
  std::int32_t radius = 0;
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    radius = std::numeric_limits<std::int32_t>::max();
  else if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    radius = std::numeric_limits<std::int32_t>::min();
  else if (r == r)
    radius = static_cast<std::int32_t>(r);
  std::vector<float> weights;
  if (radius < 0) return weights;
  weights.reserve(2 * static_cast<std::size_t>(radius) + 1);
  for (std::int64_t i = -radius; i <= radius; ++i)
    weights.push_back(std::exp(-static_cast<float>(i * i) / (2 * sigma * sigma)));
  return weights;
}

template <std::size_t N>
void Raster<N>::fill_rounded_rect(
    Bounds rect, float radius,
    const std::function<Premultiplied(std::size_t, std::size_t)>& color) requires(N == 4) {
  const Span cols = clipped(rect.origin.x, rect.origin.x + rect.size.width, width_);
  const Span rows = clipped(rect.origin.y, rect.origin.y + rect.size.height, height_);
  if (cols.empty() || rows.empty()) return;
  for (std::size_t row = rows.begin; row < rows.end; ++row)
    for (std::size_t col = cols.begin; col < cols.end; ++col) {
      // Measured at the pixel's centre. Coverage falls from 1 to 0 as the distance goes from -0.5
      // to 0.5, which smooths the edge over one pixel.
      const float d = rounded_rect_distance(rect, radius, col + 0.5f, row + 0.5f);
      const float c = std::clamp(0.5f - d, 0.f, 1.f);
      if (!(c > 0)) continue;
      source_over(pixel(col, row), color(col, row), c);
    }
}

template <std::size_t N>
void Raster<N>::stroke_rounded_rect(Bounds rect, float radius, float line_width) requires(N == 1) {
  // The stroke straddles the outline, so half its width, plus a pixel for the soft edge, lies
  // outside rect.
  const float m = 1 + line_width / 2;
  const Span cols = clipped(rect.origin.x - m, rect.origin.x + rect.size.width + m, width_);
  const Span rows = clipped(rect.origin.y - m, rect.origin.y + rect.size.height + m, height_);
  if (cols.empty() || rows.empty()) return;
  for (std::size_t row = rows.begin; row < rows.end; ++row)
    for (std::size_t col = cols.begin; col < cols.end; ++col) {
      const float d = rounded_rect_distance(rect, radius, col + 0.5f, row + 0.5f);
      // For width 2, pixels up to 0.5 from the outline are fully covered and those 1.5 or more
      // away are empty.
      const float c = std::clamp(line_width / 2 - std::fabs(d) + 0.5f, 0.f, 1.f);
      if (!(c > 0)) continue;
      float* p = pixel(col, row);
      *p = c + *p * (1 - c);
    }
}

template <std::size_t N>
void Raster<N>::draw_mask(const Raster<1>& mask, Premultiplied color, float x, float y,
                          float scale) requires(N == 4) {
  const Span cols = clipped(x, x + mask.width() / scale, width_);
  const Span rows = clipped(y, y + mask.height() / scale, height_);
  if (cols.empty() || rows.empty()) return;
  // Reads outside the mask give 0, so the interpolation fades out at its border. The range test
  // has to come before the cast to an unsigned index.
  const auto sample = [&](double sx, double sy) -> float {
    if (sx < 0 || sy < 0 || sx >= static_cast<double>(mask.width()) ||
        sy >= static_cast<double>(mask.height()))
      return 0.f;
    return *mask.pixel(static_cast<std::size_t>(sx), static_cast<std::size_t>(sy));
  };
  for (std::size_t row = rows.begin; row < rows.end; ++row) {
    // The half-pixel shifts line up pixel centres. With y = 0, row 3 at scale 1 gives v = 3,
    // exactly one mask row; row 0 at scale 2 gives 0.5, an even mix of mask rows 0 and 1.
    const float v = (row + 0.5f - y) * scale - 0.5f;
    const float v0 = std::floor(v), fy = v - v0;
    for (std::size_t col = cols.begin; col < cols.end; ++col) {
      const float u = (col + 0.5f - x) * scale - 0.5f;
      const float u0 = std::floor(u), fx = u - u0;
      const float top = sample(u0, v0) * (1 - fx) + sample(u0 + 1, v0) * fx;
      const float bottom = sample(u0, v0 + 1) * (1 - fx) + sample(u0 + 1, v0 + 1) * fx;
      const float a = top * (1 - fy) + bottom * fy;
      if (!(a > 0)) continue;
      source_over(pixel(col, row), color, a);
    }
  }
}

template <std::size_t N>
Raster<N> Raster<N>::halved() const {
  // Rounds up, so width 5 gives 3. The last column then gets input from one source column instead
  // of two, as if empty pixels followed.
  Raster out(width_ - width_ / 2, height_ - height_ / 2);
  for (std::size_t y = 0; y < height_; ++y)
    for (std::size_t x = 0; x < width_; ++x) {
      const float* s = pixel(x, y);
      float* d = out.pixel(x / 2, y / 2);
      for (std::size_t c = 0; c < N; ++c) d[c] += s[c] * 0.25f;
    }
  return out;
}

template <std::size_t N>
void Raster<N>::blur(float sigma) {
  separable_blur<N>(data_, width_, height_, sigma);
}

template <std::size_t N>
Blurred<N> Raster<N>::blurred(Point origin, float scale, float radius) const {
  const float sigma = radius * scale;
  // The padding equals the kernel's radius, so the blur can spread without being cut off. With
  // radius 4 and scale 2, sigma is 8 and pad is 24 pixels, which moves the bounds out by 12 units.
  const std::size_t pad = to_size(std::ceil(3.0 * static_cast<double>(sigma)));
  Blurred<N> out{Raster(width_ + 2 * pad, height_ + 2 * pad), {}};
  for (std::size_t y = 0; y < height_; ++y)
    std::copy_n(pixel(0, y), width_ * N, out.raster.pixel(pad, y + pad));
  out.raster.blur(sigma);
  const float p = static_cast<float>(pad);
  out.bounds = {origin.x - p / scale, origin.y - p / scale, (width_ + 2 * p) / scale,
                (height_ + 2 * p) / scale};
  return out;
}

template <std::size_t N>
std::shared_ptr<framework::RenderImage> Raster<N>::tinted_image(Hsla color) const requires(N == 1) {
  const framework::Rgba c = color.to_rgba();
  const std::uint8_t r = to_byte(c.r), g = to_byte(c.g), b = to_byte(c.b);
  std::vector<std::uint8_t> bytes(data_.size() * 4);
  // The colour bytes are the same in every pixel and only alpha varies with the mask, so the image
  // holds straight, not premultiplied, colour.
  for (std::size_t i = 0; i < data_.size(); ++i) {
    bytes[4 * i] = b;
    bytes[4 * i + 1] = g;
    bytes[4 * i + 2] = r;
    bytes[4 * i + 3] = to_byte(data_[i] * c.a);
  }
  return wrap_bgra(width_, height_, bytes);
}

template <std::size_t N>
    std::shared_ptr<framework::RenderImage> Raster<N>::into_image() && requires(N == 4) {
  const std::size_t count = width_ * height_;
  std::vector<std::uint8_t> bytes(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    const float* p = data_.data() + 4 * i;
    const float a = std::clamp(p[3], 0.f, 1.f);
    // Divides the alpha back out: 0.25 at alpha 0.5 becomes 0.5, stored as 128. At alpha 0 the
    // colour is written as 0 to avoid dividing by zero.
    const auto channel = [&](float v) { return a > 0 ? to_byte(v / a) : std::uint8_t{0}; };
    bytes[4 * i] = channel(p[2]);
    bytes[4 * i + 1] = channel(p[1]);
    bytes[4 * i + 2] = channel(p[0]);
    bytes[4 * i + 3] = to_byte(a);
  }
  auto image = wrap_bgra(width_, height_, bytes);
  data_ = {};
  width_ = height_ = 0;
  return image;
}

// Sums the full square of (2r + 1) by (2r + 1) weights for each pixel instead of making two
// passes. Kernel, threshold and edge handling match Raster::blur, so the results agree up to
// rounding. The separate output is needed because later pixels still read the original neighbours.
void blur_direct(Raster<1>& raster, float sigma) {
  if (!(sigma >= 0.3f) || raster.empty()) return;
  const std::vector<float> k = normalised_kernel(sigma);
  const std::ptrdiff_t r = static_cast<std::ptrdiff_t>(k.size() / 2);
  const auto w = static_cast<std::ptrdiff_t>(raster.width()),
             h = static_cast<std::ptrdiff_t>(raster.height());
  std::vector<float> out(raster.width() * raster.height());
  const float* in = raster.data();
  for (std::ptrdiff_t y = 0; y < h; ++y)
    for (std::ptrdiff_t x = 0; x < w; ++x) {
      float sum = 0;
      for (std::ptrdiff_t j = -r; j <= r; ++j) {
        if (y + j < 0 || y + j >= h) continue;
        for (std::ptrdiff_t i = -r; i <= r; ++i) {
          if (x + i < 0 || x + i >= w) continue;
          sum += k[i + r] * k[j + r] * in[(y + j) * w + x + i];
        }
      }
      out[y * w + x] = sum;
    }
  std::copy(out.begin(), out.end(), raster.data());
}

// The member templates are defined in this source file, so other sources can link only against
// these two instantiations.
template class Raster<1>;
template class Raster<4>;

}  // namespace tavrin::ui::blur
