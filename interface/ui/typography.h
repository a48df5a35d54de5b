#pragma once

// The typefaces and the text styles the toolkit sets in them.

#include <cstdint>

#include "interface/framework/element.h"

namespace tavrin::ui {

enum class Face : std::uint8_t { Inter = 0, NotoSerif = 1, NotoSansMono = 2, InstrumentSerif = 3 };

const char* face_family(Face face);
// The line height in pixels of `face` at `size` pixels.
float line_height_px(Face face, float size);

struct Typography {
  // Family, weight, size (size / 16 rem) and line height (L / 16 rem) on the container's text style.
  template <bool kStateful>
  static framework::BasicDiv<kStateful> typeface(framework::BasicDiv<kStateful> container, Face face,
                                                 float size, float weight) {
    apply(container.style_ref(), face, size, weight);
    return container;
  }
  static void apply(framework::Style& style, Face face, float size, float weight);
};

}  // namespace tavrin::ui
