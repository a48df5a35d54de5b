/*
 * Converts colours between RGBA and HSLA, with hue, like the other channels, on a 0 to 1 scale.
 */
#include "interface/framework/color.h"

#include <algorithm>
#include <cmath>

namespace tavrin::framework {

namespace {
float hue_channel(float p, float q, float t) {
  // The callers shift the hue by a third either way, so one wrap is enough: 0.9 + 1/3 becomes
  // about 0.23.
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.f / 6) return p + (q - p) * 6 * t;
  if (t < 1.f / 2) return q;
  if (t < 2.f / 3) return p + (q - p) * (2.f / 3 - t) * 6;
  return p;
}
}  // namespace

Rgba Hsla::to_rgba() const {
  if (s == 0) return {l, l, l, a};
  float q = l < 0.5f ? l * (1 + s) : l + s - l * s;
  float p = 2 * l - q;
  return {hue_channel(p, q, h + 1.f / 3), hue_channel(p, q, h), hue_channel(p, q, h - 1.f / 3), a};
}

Hsla Hsla::from_rgba(Rgba c) {
  float max = std::max({c.r, c.g, c.b});
  float min = std::min({c.r, c.g, c.b});
  float delta = max - min;
  float l = (max + min) / 2;
  float s = 0;
  // Black and white are skipped because the divisor would be zero.
  if (l != 0 && l != 1) s = l < 0.5f ? delta / (2 * l) : delta / (2 - 2 * l);
  float h = 0;
  if (delta != 0) {
    if (max == c.r) {
      // fmod keeps the sign, so (1, 0, 0.5) gives -0.5, then 5.5, and a hue of about 0.917.
      float m = std::fmod((c.g - c.b) / delta, 6.f);
      if (m < 0) m += 6;
      h = m / 6;
    } else if (max == c.g) {
      h = ((c.b - c.r) / delta + 2) / 6;
    } else {
      h = ((c.r - c.g) / delta + 4) / 6;
    }
  }
  return {h, s, l, c.a};
}

Hsla Hsla::from_rgb_hex(std::uint32_t rgb) {
  return from_rgba({((rgb >> 16) & 0xff) / 255.f, ((rgb >> 8) & 0xff) / 255.f, (rgb & 0xff) / 255.f, 1});
}

Hsla Hsla::opacity(float factor) const { return {h, s, l, a * std::clamp(factor, 0.f, 1.f)}; }

}  // namespace tavrin::framework
