/*
 * Shapes one line through the window's shape cache and takes its advance width plus letter
 * spacing.
 */
#include "interface/features/kit/stats/text.h"

namespace tavrin::features::stats {

float text_width(framework::Window& window, std::string_view text, ui::Face face, float size, float weight,
                 float tracking, const FontFeatures& features) {
  // Empty text returns before any shaping.
  if (text.empty()) return 0;
  const std::vector<framework::TextRun> runs{
      {text.size(), framework::Font{ui::face_family(face), weight, framework::FontStyle::Normal, features}}};
  auto shaped = window.shape_cache().shape(window.app().text_system(), text, size,
                                           ui::line_height_px(face, size), runs);
  // The last glyph gets tracking too: 3 glyphs at tracking 2 add 6.
  return shaped->size().width + tracking * static_cast<float>(shaped->glyphs().size());
}

FontFeatures tabular_digits() { return {{{"tnum", 1}}}; }

}  // namespace tavrin::features::stats
