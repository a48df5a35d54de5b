/*
 * Builds the dark and light palettes on a common set of accents, and blends or brightens single
 * colours. The arithmetic on colours is done in RGBA and converted back to Hsla.
 */
#include "interface/theme/colors.h"

#include <algorithm>

namespace tavrin::theme::colors {

using framework::rgb;

Colors Colors::shared() {
  Colors c;
  c.accent = rgb(0x84997A);
  c.accent_light = rgb(0x94A38A);
  c.accent_lighter = rgb(0x9EAB91);
  c.accent_lightest = rgb(0xA6B59E);
  const Hsla black = framework::black();
  // dark() and light() overwrite all eleven of these, so black only shows in a palette taken
  // straight from shared().
  c.background = c.surface = c.border = c.text_soft = c.text_faint = c.text_primary = c.text_secondary =
      c.text_tertiary = c.danger = c.success = c.warning = black;
  return c;
}

Colors Colors::dark() {
  Colors c = shared();
  c.background = rgb(0x141511);
  c.surface = rgb(0x20221C);
  c.border = rgb(0x2E2C2A);
  c.text_soft = rgb(0xC4C1B8);
  c.text_faint = rgb(0x6B6961);
  c.text_primary = rgb(0xF5F2ED);
  c.text_secondary = rgb(0xA8A59D);
  c.text_tertiary = rgb(0x8A877F);
  c.danger = rgb(0xFF453A);
  c.success = rgb(0x30D158);
  c.warning = rgb(0xFF9F0A);
  return c;
}

Colors Colors::light() {
  Colors c = shared();
  c.background = rgb(0xF5F2ED);
  c.surface = rgb(0xF0EDE6);
  c.border = rgb(0xDBD9D1);
  c.text_soft = rgb(0x4D4A42);
  c.text_faint = rgb(0x737069);
  c.text_primary = rgb(0x2E2B26);
  c.text_secondary = rgb(0x807D75);
  c.text_tertiary = rgb(0x6B6961);
  c.danger = rgb(0xFF3B30);
  c.success = rgb(0x34C759);
  c.warning = rgb(0xFF9500);
  return c;
}

Hsla mixed(Hsla a, Hsla b, float t) {
  // Returning the input itself at the ends, or for equal colours, skips the RGBA round trip and
  // its rounding.
  if (t <= 0 || a == b) return a;
  if (t >= 1) return b;
  auto x = a.to_rgba(), y = b.to_rgba();
  // Alpha is blended like the other channels: from 0.2 to 0.6 at t = 0.25 gives 0.3.
  auto lerp = [t](float p, float q) { return p + (q - p) * t; };
  return Hsla::from_rgba({lerp(x.r, y.r), lerp(x.g, y.g), lerp(x.b, y.b), lerp(x.a, y.a)});
}

Hsla brightened(Hsla c, float amount) {
  auto x = c.to_rgba();
  auto f = [amount](float v) { return std::clamp(v + amount, 0.f, 1.f); };
  return Hsla::from_rgba({f(x.r), f(x.g), f(x.b), x.a});
}

}  // namespace tavrin::theme::colors
