#pragma once

#include "interface/framework/color.h"

namespace tavrin::theme::colors {

using framework::Hsla;

// The palette, in this order.
struct Colors {
  Hsla accent, accent_light, accent_lighter, accent_lightest;
  Hsla background, surface, border, text_soft, text_faint, text_primary, text_secondary, text_tertiary;
  Hsla danger, success, warning;

  // The four accents, the rest opaque black.
  static Colors shared();
  static Colors dark();
  static Colors light();
};

// a when t <= 0, b when t >= 1, otherwise a blend in RGBA.
Hsla mixed(Hsla a, Hsla b, float t);
// Adds `amount` to red, green and blue, clamped; alpha kept.
Hsla brightened(Hsla c, float amount);

}  // namespace tavrin::theme::colors
