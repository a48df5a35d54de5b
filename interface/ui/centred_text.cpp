/*
 * Text is shaped while layout measures it and drawn from the saved lines in paint. The measure
 * callback and the element share one Shaped, so paint draws the lines of the last measurement and
 * needs one to have run before it. The whole text is shaped once to find the line breaks; each
 * line is then shaped again alone, which gives the width that centres it.
 */
#include "interface/ui/centred_text.h"

#include <cmath>

#include "interface/framework/text_system.h"
#include "interface/framework/window.h"

namespace tavrin::ui {

namespace fw = framework;

fw::LayoutId CentredText::request_layout(fw::Window& window, fw::App& app) {
  const fw::TextStyle ts = window.text_style();
  const float rem = window.rem_size();
  const float size = ts.font_size_px(rem), line_h = ts.line_height_px(rem);
  const fw::TextRun base{0,
                         fw::Font{ts.font_family, ts.font_weight, ts.font_style},
                         ts.color,
                         ts.background,
                         ts.underline,
                         ts.strikethrough};
  auto* system = &app.text_system();
  auto* cache = &window.shape_cache();
  return window.request_measured_layout(
      fw::Style{}, [=, shaped = shaped_, content = text_](const fw::MeasureInput& in) {
        std::optional<float> width = in.known_width;
        if (!width && std::isfinite(in.available_width)) width = in.available_width;
        // Layout may measure again at the same width; the lines are then reused.
        if (!shaped->lines.empty() && shaped->width == width) return shaped->size;
        auto run = base;
        run.len = content.size();
        const auto whole = cache->shape(*system, content, size, line_h, {run}, width);
        shaped->lines.clear();
        for (const auto& line : whole->lines()) {
          // Trailing spaces and newlines are dropped so that they cannot count in the line's width
          // and shift it off centre.
          std::string part = content.substr(line.start, line.end - line.start);
          while (!part.empty() && (part.back() == ' ' || part.back() == '\n')) part.pop_back();
          auto piece = base;
          piece.len = part.size();
          shaped->lines.emplace_back(cache->shape(*system, part, size, line_h, {piece}), line.y);
        }
        shaped->width = width;
        shaped->size = whole->size();
        return shaped->size;
      });
}

void CentredText::paint(fw::Bounds bounds, fw::Window& window, fw::App&) {
  for (const auto& [line, top] : shaped_->lines)
    window.paint(fw::TextPrim{
        line, {bounds.origin.x + (bounds.size.width - line->size().width) / 2, bounds.origin.y + top}});
}

}  // namespace tavrin::ui
