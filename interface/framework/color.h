#pragma once

// Colours: straight RGBA and HSLA with alpha, and a few named ones.

#include <cstdint>

namespace tavrin::framework {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Hue, saturation, lightness and alpha, each 0..1.
struct Hsla {
  float h = 0, s = 0, l = 0, a = 0;

  Rgba to_rgba() const;
  static Hsla from_rgba(Rgba c);
  // An opaque colour from a 24-bit 0xRRGGBB value.
  static Hsla from_rgb_hex(std::uint32_t rgb);
  // The alpha multiplied by factor clamped to 0..1.
  Hsla opacity(float factor) const;
  bool is_transparent() const { return a <= 0; }
  friend bool operator==(const Hsla&, const Hsla&) = default;
};

inline Hsla rgb(std::uint32_t hex) { return Hsla::from_rgb_hex(hex); }
inline Hsla white() { return {0, 0, 1, 1}; }
inline Hsla black() { return {0, 0, 0, 1}; }
inline Hsla transparent_black() { return {0, 0, 0, 0}; }

}  // namespace tavrin::framework
