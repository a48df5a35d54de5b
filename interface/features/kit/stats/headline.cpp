/*
 * Measures and paints a single line of text made of plain and accented segments. Layout and
 * painting both go through shape, and both add the same tracking per glyph, so the painted text
 * fits the size that was requested. The line never wraps, and its height depends only on the font
 * size.
 */
#include "interface/features/kit/stats/headline.h"

#include "interface/features/kit/stats/text.h"
#include "interface/framework/window.h"
#include "interface/ui/typography.h"

namespace tavrin::features::stats {

framework::Hsla Headline::color(bool accent) { return framework::rgb(accent ? 0xC5D6A0 : 0xF6F1E7); }

std::string Headline::text() const {
  std::string out;
  for (const auto& s : segments_) out += s.text;
  return out;
}

// Each segment is shaped on its own, so a glyph's colour is its segment's.
std::vector<Headline::Shaped> Headline::shape(framework::Window& window) const {
  const float lh = ui::line_height_px(ui::Face::NotoSerif, font_size_);
  std::vector<Shaped> out;
  for (const auto& s : segments_) {
    // An empty segment adds no glyphs, so leaving it out changes neither width nor tracking.
    if (s.text.empty()) continue;
    const std::vector<framework::TextRun> runs{
        {s.text.size(),
         framework::Font{"Noto Serif", 400, framework::FontStyle::Normal,
                         tabular_ ? tabular_digits() : FontFeatures{}},
         color(s.accent)}};
    out.push_back(
        {window.shape_cache().shape(window.app().text_system(), s.text, font_size_, lh, runs), s.accent});
  }
  return out;
}

framework::Size Headline::measure(framework::Window& window) const {
  float width = 0;
  std::size_t glyphs = 0;
  for (const auto& s : shape(window)) {
    width += s.text->size().width;
    glyphs += s.text->glyphs().size();
  }
  // Without glyphs the headline still takes up a full line's height.
  if (glyphs == 0) return {0, ui::line_height_px(ui::Face::NotoSerif, font_size_)};
  return {width + kTracking * static_cast<float>(glyphs),
          ui::line_height_px(ui::Face::NotoSerif, font_size_)};
}

framework::LayoutId Headline::request_layout(framework::Window& window, framework::App&) {
  const framework::Size size = measure(window);
  framework::Style style;
  style.width = framework::px(size.width);
  style.height = framework::px(size.height);
  // Keeps a tight flex row from squeezing the box below the width of its text.
  style.flex_shrink = 0;
  return window.request_layout(style, {});
}

void Headline::paint(framework::Bounds bounds, framework::Window& window, framework::App&) {
  // The id is pushed before the accessibility node and popped after it, so the two scopes nest;
  // both ends test id_ alike.
  if (id_) window.push_id(*id_);
  framework::AccessibilityNode node;
  node.props.role = framework::Role::Heading;
  node.props.label = text();
  node.bounds = bounds;
  window.push_accessibility(std::move(node));
  if (id_) window.record_bounds(bounds);
  float x = bounds.origin.x;
  // Runs on across segments. x advances by untracked widths, so each glyph must be shifted by the
  // tracking of all glyphs before it, not just those of its own segment.
  std::size_t n = 0;
  for (const auto& s : shape(window)) {
    const std::size_t count = s.text->glyphs().size();
    for (std::size_t i = 0; i < count; ++i, ++n)
      window.paint(framework::GlyphPrim{
          s.text, i, {x + kTracking * static_cast<float>(n), bounds.origin.y}, color(s.accent)});
    x += s.text->size().width;
  }
  window.pop_accessibility();
  if (id_) window.pop_id();
}

}  // namespace tavrin::features::stats
