/*
 * Lays a partial text style over a full one, field by field; later refinements win.
 */
#include "interface/framework/style.h"

namespace tavrin::framework {

void TextStyle::refine(const TextStyleRefinement& r) {
  if (r.color) color = *r.color;
  if (r.font_family) font_family = *r.font_family;
  if (r.font_size) font_size = *r.font_size;
  if (r.font_weight) font_weight = *r.font_weight;
  if (r.font_style) font_style = *r.font_style;
  if (r.font_features) font_features = *r.font_features;
  // Copied unresolved, so relative(1.3f) follows the final font size: 20 px gives 26.
  if (r.line_height) line_height = *r.line_height;
  // An unset field means keep, so a refinement cannot clear an inherited background, underline or
  // line_clamp.
  if (r.background) background = *r.background;
  if (r.underline) underline = *r.underline;
  if (r.strikethrough) strikethrough = *r.strikethrough;
  if (r.white_space) white_space = *r.white_space;
  if (r.truncate) truncate = *r.truncate;
  if (r.line_clamp) line_clamp = *r.line_clamp;
  if (r.text_align) text_align = *r.text_align;
}

}  // namespace tavrin::framework
