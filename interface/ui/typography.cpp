/*
 * Names the font family of each face, gives its line height in whole pixels and writes both into a
 * text style. The toast and the tracked text call line_height_px() for their own measuring, so a
 * change there moves them along with the styled text.
 */
#include "interface/ui/typography.h"

#include <cmath>

namespace tavrin::ui {

namespace {

// Whole pixels per half pixel of size from 8 px to 72 px.
constexpr unsigned char kTableA[129] = {
    10, 10, 11, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 18, 19, 19, 19, 20, 20, 21, 21, 22, 23, 24, 24, 25,
    25, 26, 26, 27, 27, 28, 28, 29, 29, 30, 30, 32, 32, 33, 33, 34, 34, 35, 35, 35, 37, 37, 38, 38, 39, 39,
    40, 40, 41, 41, 43, 43, 44, 44, 45, 45, 46, 46, 47, 48, 49, 49, 50, 50, 51, 51, 52, 52, 53, 54, 54, 55,
    55, 56, 56, 57, 57, 58, 59, 60, 60, 61, 61, 62, 62, 63, 63, 64, 65, 66, 66, 67, 67, 68, 68, 69, 69, 71,
    71, 71, 72, 72, 73, 73, 74, 74, 76, 76, 77, 77, 78, 78, 79, 79, 80, 80, 82, 82, 83, 83, 84, 84, 85};
constexpr unsigned char kTableB[129] = {
    10, 11, 12, 12, 13, 13, 13, 14, 14, 16, 16, 17, 17, 18, 18, 19, 19, 20, 21, 22, 22, 23, 23, 24, 24, 25,
    26, 25, 26, 26, 28, 28, 29, 29, 30, 30, 31, 31, 33, 33, 34, 34, 35, 35, 36, 36, 37, 38, 38, 39, 39, 40,
    40, 41, 41, 43, 43, 44, 44, 45, 45, 46, 46, 48, 48, 49, 49, 50, 50, 50, 51, 51, 53, 53, 54, 54, 55, 55,
    56, 56, 58, 58, 59, 59, 60, 60, 61, 61, 63, 63, 63, 64, 64, 65, 65, 66, 67, 68, 68, 69, 69, 70, 70, 71,
    71, 73, 73, 74, 74, 75, 75, 75, 76, 77, 78, 78, 79, 79, 80, 80, 81, 82, 83, 83, 84, 84, 85, 85, 86};

}  // namespace

const char* face_family(Face face) {
  switch (face) {
    case Face::Inter: return "Inter";
    case Face::NotoSerif: return "Noto Serif";
    case Face::NotoSansMono: return "Noto Sans Mono";
    case Face::InstrumentSerif: return "Instrument Serif";
  }
  return "Inter";
}

float line_height_px(Face face, float s) {
  // The two parts are rounded separately, which can differ from rounding the sum: 18 px gives 18 +
  // 6 = 24, while 23.4 rounded once would be 23.
  if (face == Face::InstrumentSerif) return std::round(0.99f * s) + std::round(0.31f * s);
  const unsigned char* table = face == Face::NotoSerif ? kTableB : kTableA;
  // One entry per half pixel from 8 px up: 13 px gives index 10, and 72 px gives 128, the last.
  const float i = std::round((s - 8) * 2);
  // The range is checked before the cast, since casting NaN or a value too large for an int is
  // undefined.
  if (i >= 0 && i <= 128) return table[static_cast<int>(i)];
  return std::round(1.18f * s);  // out of the tables, and NaN
}

void Typography::apply(framework::Style& style, Face face, float size, float weight) {
  const float l = line_height_px(face, size);
  style.text.font_family = face_family(face);
  style.text.font_weight = weight;
  style.text.font_size = framework::rems(size / 16);
  // The line height is looked up for the default rem and then scales with the rem in force, so it
  // can be fractional at other rems.
  style.text.line_height = framework::rems(l / 16);
}

}  // namespace tavrin::ui
