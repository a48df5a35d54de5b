#pragma once
// The two glyph PNGs beside this file (made by scripts/make-tray-glyphs.py),
// compiled into the program at build time.

#include <span>

namespace tavrin::platform::tray::glyphs {

extern const std::span<const unsigned char> black_glyph_png;
extern const std::span<const unsigned char> white_glyph_png;

}  // namespace tavrin::platform::tray::glyphs
