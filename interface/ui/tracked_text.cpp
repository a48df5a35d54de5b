/*
 * Lays out and paints one line of text, adding letter spacing on top of the shaped glyph
 * positions. Layout measures the line at full scale and shrinks it to the space on offer. Painting
 * gets only the final bounds, so it measures again, derives the scale with the same fit_scale()
 * and shapes the text anew at that size. A change to the measuring or fitting therefore affects
 * both stages alike.
 */
#include "interface/ui/tracked_text.h"

#include <algorithm>
#include <cmath>

#include "interface/framework/window.h"

namespace tavrin::ui {

std::shared_ptr<const framework::ShapedText> TrackedText::shape(framework::App& app, float rem,
                                                                float scale) const {
  // Sizes are given for a 16 px rem: at a rem of 20, f is 1.25 and a size of 16 becomes 20.
  const float f = rem / 16;
  const float lh = line_height_px(face, size) * line_height_factor * f * scale;
  std::vector<framework::TextRun> runs;
  if (!text.empty())
    runs.push_back({text.size(), framework::Font{face_family(face), weight, framework::FontStyle::Normal},
                    color, std::nullopt, std::nullopt, false});
  return app.text_system().shape(text, size * f * scale, lh, runs);
}

TrackedText::Measure TrackedText::measure(framework::App& app, float rem) const {
  const float f = rem / 16;
  auto shaped = shape(app, rem, 1);
  const auto glyphs = static_cast<float>(shaped->glyphs().size());
  // Empty text counts as zero wide whatever the shaper reports, but keeps its line height.
  // Otherwise a shaped width of 40 with 5 glyphs and a tracking of 2 gives 50 at f = 1.
  return {shaped->size().width * (text.empty() ? 0.f : 1.f) + tracking * f * glyphs,
          line_height_px(face, size) * line_height_factor * f};
}

float TrackedText::fit_scale(Measure m, float w, float h) const {
  const float sx = w / m.width, sy = h / m.line_height;
  // Empty text in a box of zero width gives 0 / 0, so the height alone decides. Normally the
  // tighter side wins: a 200 px line in 150 px gives 0.75, or 0.8 if that is min_scale, and then
  // overflows.
  float fit = std::isnan(sx) ? sy : std::isnan(sy) ? sx : std::min(sx, sy);
  if (std::isnan(fit)) fit = 1;
  return std::min(1.f, std::max(min_scale, fit));
}

framework::LayoutId TrackedText::request_layout(framework::Window& window, framework::App& app) {
  const Measure m = measure(app, window.rem_size());
  framework::Style style;
  style.min_height = framework::px(m.line_height * min_scale);
  auto self = *this;
  return window.request_measured_layout(style, [self, m](const framework::MeasureInput& in) {
    // An unknown side does not shrink the text.
    float w = m.width, h = m.line_height;
    if (in.known_width)
      w = *in.known_width;
    else if (std::isfinite(in.available_width))
      w = in.available_width;
    // Only a fixed height shrinks the text; a merely available height is not consulted.
    if (in.known_height) h = *in.known_height;
    const float scale = self.fit_scale(m, w, h);
    return framework::Size{m.width * scale, m.line_height * scale};
  });
}

TrackedText::GlyphRun TrackedText::glyph_run(framework::Bounds bounds, framework::Window& window,
                                             framework::App& app) const {
  const float rem = window.rem_size();
  const float f = rem / 16;
  const float scale = fit_scale(measure(app, rem), bounds.size.width, bounds.size.height);
  GlyphRun run{shape(app, rem, scale), {}, color, scale};
  const std::size_t n = run.shaped->glyphs().size();
  // An origin holds only the spacing gathered so far: with a tracking of 2, a scale of 0.5 and f =
  // 1, glyph 3 is shifted by 3 px.
  for (std::size_t i = 0; i < n; ++i)
    run.origins.push_back({bounds.origin.x + static_cast<float>(i) * tracking * scale * f, bounds.origin.y});
  return run;
}

void TrackedText::paint(framework::Bounds bounds, framework::Window& window, framework::App& app) {
  window.push_id(id);
  framework::AccessibilityProps props;
  props.role = role;
  props.label = text;
  if (role == framework::Role::Text) props.value = text;
  framework::AccessibilityNode node;
  node.props = std::move(props);
  node.bounds = bounds;
  window.push_accessibility(std::move(node));
  auto run = glyph_run(bounds, window, app);
  for (std::size_t i = 0; i < run.origins.size(); ++i)
    window.paint(framework::GlyphPrim{run.shaped, i, run.origins[i], run.color});
  window.pop_accessibility();
  window.pop_id();
}

}  // namespace tavrin::ui
