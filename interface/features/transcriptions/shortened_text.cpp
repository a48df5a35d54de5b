/*
 * Lays out a text within a maximum number of lines by cutting out its middle and putting an
 * ellipsis there. The work is done while layout measures the element, as the number of lines
 * depends on the width; the result goes into shared state, from which paint draws it.
 */
#include "interface/features/transcriptions/shortened_text.h"

#include <cmath>
#include <vector>

#include "core/support/unicode.h"
#include "interface/framework/text_system.h"
#include "interface/framework/window.h"

namespace tavrin::features::transcriptions {

namespace fw = framework;
namespace unicode = tavrin_core::support::unicode;

fw::LayoutId MiddleShortenedText::request_layout(fw::Window& window, fw::App& app) {
  const fw::TextStyle ts = window.text_style();
  const float rem = window.rem_size();
  const float size = ts.font_size_px(rem);
  const float line_h = ts.line_height_px(rem);
  const fw::Font font{ts.font_family, ts.font_weight, ts.font_style};
  auto* system = &app.text_system();
  auto* cache = &window.shape_cache();
  return window.request_measured_layout(
      fw::Style{}, [=, state = state_, text = text_, max_lines = max_lines_](const fw::MeasureInput& in) {
        // With neither a known nor a finite available width the text is shaped without a limit and
        // is not shortened.
        std::optional<float> width = in.known_width;
        if (!width && std::isfinite(in.available_width)) width = in.available_width;
        // Layout may measure more than once. Only the width is compared, so one state must serve
        // one text, style and line limit.
        if (state->shaped && state->width == width) return state->shaped->size();
        auto shape = [&](const std::string& s) {
          return cache->shape(*system, s, size, line_h,
                              {fw::TextRun{s.size(), font, ts.color, ts.background, ts.underline, ts.strikethrough}},
                              width);
        };
        std::string shown = text;
        auto shaped = shape(shown);
        if (width && shaped->lines().size() > max_lines) {
          // The most user-perceived characters, half from each end, that still fit.
          const std::vector<std::size_t> starts = unicode::grapheme_starts(text);
          const std::size_t n = starts.size();
          // The odd character goes to the head: for "abcdefgh" and k = 5 this is "abc…gh", and for
          // k = 0 the ellipsis alone. Cutting at grapheme starts never splits a character.
          auto kept = [&](std::size_t k) {
            const std::size_t head = (k + 1) / 2, tail = k / 2;
            const std::size_t head_end = head < n ? starts[head] : text.size();
            const std::size_t tail_start = tail == 0 ? text.size() : starts[n - tail];
            return text.substr(0, head_end) + "\u2026" + text.substr(tail_start);
          };
          // The whole text is known not to fit, so at most n - 1 are kept. Rounding mid up
          // matters: with low 4 and high 5, rounding down would try 4 for ever.
          std::size_t low = 0, high = n - 1;  // kept(low) fits or is the least there is
          while (low < high) {
            const std::size_t mid = (low + high + 1) / 2;
            if (shape(kept(mid))->lines().size() <= max_lines)
              low = mid;
            else
              high = mid - 1;
          }
          shown = kept(low);
          shaped = shape(shown);
        }
        state->width = width;
        state->shown = std::move(shown);
        state->shaped = shaped;
        return shaped->size();
      });
}

void MiddleShortenedText::paint(fw::Bounds bounds, fw::Window& window, fw::App&) {
  if (state_->shaped) window.paint(fw::TextPrim{state_->shaped, bounds.origin});
}

}  // namespace tavrin::features::transcriptions
