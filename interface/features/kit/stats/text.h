#pragma once
// Text measurement for layout decisions made during render, and the
// tabular-figures feature of changing numbers.

#include <string_view>

#include "interface/framework/window.h"
#include "interface/ui/typography.h"

namespace tavrin::features::stats {

// The laid-out width of one line plus `tracking` per shaped glyph; 0 for "".
using FontFeatures = framework::FontFeatures;
float text_width(framework::Window& window, std::string_view text, ui::Face face, float size, float weight,
                 float tracking, const FontFeatures& features = {});

// "tnum" on: digits of one width, so changing numbers do not shift their
// neighbours.
FontFeatures tabular_digits();

}  // namespace tavrin::features::stats
