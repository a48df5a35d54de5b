#pragma once

// OpenType features that substitute single glyphs, applied once to a font's
// bytes: the character map points at the substituted glyphs and the family
// is renamed, so the face shapes, measures and paints as any other.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "interface/framework/style.h"

namespace tavrin::framework {

struct DerivedFace {
  std::vector<std::byte> bytes;
  std::size_t changed = 0;  // characters whose glyph the features changed
};

// The features that do something: those with a value other than 0.
bool has_features(const FontFeatures& features);

// The family a face with `features` applied is registered under: "Inter tnum".
std::string derived_family_name(std::string_view family, const FontFeatures& features);

// `font` with `features` applied to its character map and its names moved
// from `family` to `derived`; nullopt when the font cannot be read.
std::optional<DerivedFace> derive_face(std::span<const std::byte> font, const FontFeatures& features,
                                       std::string_view family, std::string_view derived);

}  // namespace tavrin::framework
