#pragma once
// Text measurement for layout decisions made during render, and the
// tabular-figures feature of changing numbers.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interface/framework/window.h"
#include "interface/ui/typography.h"

namespace tavrin::features::stats {

// The laid-out width of one line plus `tracking` per shaped glyph; 0 for "".
float text_width(framework::Window& window, std::string_view text, ui::Face face, float size, float weight,
                 float tracking);

struct FontFeatures {
  std::vector<std::pair<std::string, std::uint32_t>> features;
  friend bool operator==(const FontFeatures&, const FontFeatures&) = default;
};
// "tnum" on. Noto Serif's digits are tabular already; the framework on Qt 6.4
// applies no OpenType features, so Inter keeps its proportional digits.
FontFeatures tabular_digits();

}  // namespace tavrin::features::stats
