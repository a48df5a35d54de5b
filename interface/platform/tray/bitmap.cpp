/*
 * Builds the tray's pictures pixel by pixel in straight-alpha RGBA. The glyph is decoded from an
 * embedded PNG, and while recording a drawn disc is blended into its corner; a separate step
 * reorders the bytes for the bus. The buffers are tightly packed, so the pixel at (x, y) starts at
 * byte (y * width + x) * 4.
 */
#include "interface/platform/tray/bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/support/log.h"
#include "interface/platform/tray/glyphs.h"
#include "interface/platform/tray/linux/png.h"

namespace tavrin::platform::tray::bitmap {

Rgba dot(int width, int height, float radius, Color color) {
  Rgba image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Distances run from the pixel's centre, hence the half. With radius 5, pixel (0, 5) lies
      // 4.5 left and 0.5 below the disc's centre, about 4.53 away, so its coverage is 0.47 and its
      // alpha 120.
      const float dx = static_cast<float>(x) + 0.5f - radius;
      const float dy = static_cast<float>(y) + 0.5f - radius;
      const float coverage = std::clamp(radius - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
      auto* p = &image.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = color.r;
      p[1] = color.g;
      p[2] = color.b;
      p[3] = static_cast<std::uint8_t>(coverage * 255.0f);
    }
  return image;
}

void composite(Rgba& under, const Rgba& over, int x, int y) {
  for (int oy = 0; oy < over.height; ++oy)
    for (int ox = 0; ox < over.width; ++ox) {
      const int ux = x + ox, uy = y + oy;
      if (ux < 0 || uy < 0 || ux >= under.width || uy >= under.height) continue;
      const auto* s = &over.pixels[(static_cast<std::size_t>(oy) * over.width + ox) * 4];
      auto* d = &under.pixels[(static_cast<std::size_t>(uy) * under.width + ux) * 4];
      const float sa = s[3] / 255.0f, da = d[3] / 255.0f;
      // Colours are not premultiplied, so each is weighted by its alpha and divided by the
      // resulting alpha; where both pixels are clear that is 0 and the division is skipped.
      const float a = sa + da * (1 - sa);
      for (int c = 0; c < 3; ++c) {
        const float blended = a > 0 ? (s[c] * sa + d[c] * da * (1 - sa)) / a : 0;
        d[c] = static_cast<std::uint8_t>(std::lround(blended));
      }
      d[3] = static_cast<std::uint8_t>(std::lround(a * 255.0f));
    }
}

Rgba tray_glyph(bool light_taskbar, bool with_dot) {
  auto decoded = linux::png::decode(light_taskbar ? glyphs::black_glyph_png : glyphs::white_glyph_png);
  if (!decoded) {
    tavrin_core::support::log::logger("tavrin::platform::tray").critical("the tray glyphs are PNGs");
    std::abort();
  }
  Rgba glyph = std::move(*decoded);
  if (with_dot) {
    // A glyph 32 pixels wide gets a disc of 12, drawn from x = 20.
    const int d = static_cast<int>(std::lround(glyph.width * 0.375));
    composite(glyph, dot(d, d, static_cast<float>(d) * 0.5f, {255, 0, 0}), glyph.width - d, glyph.height - d);
  }
  return glyph;
}

std::vector<std::uint8_t> to_argb(const Rgba& image) {
  std::vector<std::uint8_t> out(image.pixels.size());
  // The bytes R, G, B, A = 1, 2, 3, 4 come out as 4, 1, 2, 3.
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    out[i] = image.pixels[i + 3];
    out[i + 1] = image.pixels[i];
    out[i + 2] = image.pixels[i + 1];
    out[i + 3] = image.pixels[i + 2];
  }
  return out;
}

}  // namespace tavrin::platform::tray::bitmap
