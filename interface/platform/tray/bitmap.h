#pragma once
// The tray's pictures as plain pixels: the bar glyph for a light or dark
// taskbar, with or without the red recording dot, and small antialiased
// discs. Pure functions, safe on any thread.

#include <cstdint>
#include <vector>

namespace tavrin::platform::tray::bitmap {

// 8-bit RGBA, not premultiplied, rows top to bottom.
struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  bool operator==(const Rgba&) const = default;
};

struct Color {
  std::uint8_t r = 0, g = 0, b = 0;
};

// A width by height image of a disc of `radius` centred at (radius, radius).
Rgba dot(int width, int height, float radius, Color color);

// Draws `over` onto `under` with its top-left corner at (x, y), alpha-blended;
// what falls outside `under` is cut off.
void composite(Rgba& under, const Rgba& over, int x, int y);

// The embedded glyph: black bars for a light taskbar, white ones otherwise;
// with the dot, a red disc of diameter round(width * 0.375) in the
// bottom-right corner.
Rgba tray_glyph(bool light_taskbar, bool with_dot);

// The pixels in ARGB byte order (each pixel rotated right by one byte), as
// a StatusNotifierItem icon pixmap carries them.
std::vector<std::uint8_t> to_argb(const Rgba& image);

}  // namespace tavrin::platform::tray::bitmap
