/*
 * Draws a rounded-rectangle outline as a blurred, tinted image and keeps that image while size,
 * radius, scale factor and colour are unchanged. The outline's own `scale` is left out of the key
 * and applied to the placement alone, so animating it does not rebuild the image.
 */
#include "interface/ui/blurred.h"

#include <bit>

#include "interface/ui/blur.h"

namespace tavrin::ui::blurred {

using namespace framework;

std::optional<BlurredImage> PulseOutline::paint(Cache& cache, Bounds bounds, float radius, Window& window,
                                                App&) {
  const float s = window.scale_factor();
  const Cache::Key key{bounds.size.width,
                       bounds.size.height,
                       radius,
                       s,
                       std::bit_cast<std::uint32_t>(color.h),
                       std::bit_cast<std::uint32_t>(color.s),
                       std::bit_cast<std::uint32_t>(color.l),
                       std::bit_cast<std::uint32_t>(color.a)};
  if (!(cache.key == key && cache.image)) {
    cache.key = key;
    // Room for the half of the 1.6-wide stroke that lies outside the edge, plus a pixel for its
    // soft border: at s = 2, ceil(2.6) = 3.
    const float m = std::ceil(0.8f * s + 1);
    blur::Raster<1> mask(static_cast<std::size_t>(std::ceil(bounds.size.width * s + 2 * m)),
                         static_cast<std::size_t>(std::ceil(bounds.size.height * s + 2 * m)));
    mask.stroke_rounded_rect({{m, m}, {bounds.size.width * s, bounds.size.height * s}}, 14 * s, 1.6f * s);
    const auto out = mask.blurred({-m / s, -m / s}, s, radius);
    cache.image = out.raster.tinted_image(color);
    cache.placement = {{out.bounds.x, out.bounds.y}, {out.bounds.width, out.bounds.height}};
    ++cache.builds;
  }
  // Scales about the centre: with c.x = 50, an edge at -10 and scale 2, the new edge is 50 + 2 *
  // (-60) = -70.
  const Point c = bounds.center();
  const Point origin{c.x + scale * (bounds.origin.x + cache.placement.origin.x - c.x),
                     c.y + scale * (bounds.origin.y + cache.placement.origin.y - c.y)};
  return BlurredImage{cache.image,
                      {origin, {scale * cache.placement.size.width, scale * cache.placement.size.height}}};
}

}  // namespace tavrin::ui::blurred
