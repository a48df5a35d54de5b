/*
 * Two text elements whose size depends on the width that layout offers: one cuts out its middle to
 * keep to a line limit, the other reserves the height of its tallest alternative. Each
 * request_layout captures the style and texts by value in a measure callback, which shapes the
 * text and stores the result in shared state. Paint draws that stored result, so it draws nothing
 * before a measurement.
 */
#include "interface/features/kit/transcription/shortened_text.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/support/unicode.h"
#include "interface/framework/text_system.h"
#include "interface/framework/window.h"

namespace tavrin::features::transcriptions {

namespace fw = framework;
namespace unicode = tavrin_core::support::unicode;

namespace {

// The inherited text style, resolved for shaping.
struct Setting {
  float size, line_h;
  fw::TextStyle style;
  fw::Font font;
  // Borrowed pointers: a Setting is copied into the measure callbacks, so the cache and the text
  // system must outlive them.
  fw::ShapeCache* cache;
  const fw::TextSystem* system;

  Setting(fw::Window& window, fw::App& app)
      : style(window.text_style()), cache(&window.shape_cache()), system(&app.text_system()) {
    size = style.font_size_px(window.rem_size());
    line_h = style.line_height_px(window.rem_size());
    font = {style.font_family, style.font_weight, style.font_style};
  }
  fw::TextRun run(std::size_t length) const {
    return {length, font, style.color, style.background, style.underline, style.strikethrough};
  }
  // Without runs, a single run in the inherited style covers all bytes of s.
  std::shared_ptr<const fw::ShapedText> shape(const std::string& s, std::optional<float> width,
                                              const std::vector<fw::TextRun>& runs = {}) const {
    return cache->shape(*system, s, size, line_h, runs.empty() ? std::vector{run(s.size())} : runs, width);
  }
};

// A known width wins over the available one. An infinite available width gives no value, so the
// text is shaped without a width limit.
std::optional<float> width_of(const fw::MeasureInput& in) {
  if (in.known_width) return in.known_width;
  if (std::isfinite(in.available_width)) return in.available_width;
  return std::nullopt;
}

}  // namespace

fw::LayoutId MiddleShortenedText::request_layout(fw::Window& window, fw::App& app) {
  const Setting set(window, app);
  return window.request_measured_layout(
      fw::Style{}, [set, state = state_, text = text_, max_lines = max_lines_](const fw::MeasureInput& in) {
        const std::optional<float> width = width_of(in);
        // Reuses the result for a repeated width. Only the width is compared, so this state must
        // not be carried over to a different text, style or line limit.
        if (state->shaped && state->width == width) return state->shaped->size();
        auto shape = [&](const std::string& s) { return set.shape(s, width); };
        std::string shown = text;
        auto shaped = shape(shown);
        if (width && shaped->lines().size() > max_lines) {
          // The most user-perceived characters, half from each end, that still fit.
          const std::vector<std::size_t> starts = unicode::grapheme_starts(text);
          const std::size_t n = starts.size();
          // Keeps k characters, the odd one going to the head: for "abcdefghij", k = 5 gives head
          // 3 and tail 2, so "abc…ij". A tail of 0 is handled apart because starts[n] would be out
          // of range.
          auto kept = [&](std::size_t k) {
            const std::size_t head = (k + 1) / 2, tail = k / 2;
            const std::size_t head_end = head < n ? starts[head] : text.size();
            const std::size_t tail_start = tail == 0 ? text.size() : starts[n - tail];
            return text.substr(0, head_end) + "\u2026" + text.substr(tail_start);
          };
          // Binary search for the largest k that fits, relying on longer results not taking fewer
          // lines. The whole text has already failed, so high begins at n - 1.
          std::size_t low = 0, high = n - 1;  // kept(low) fits or is the least there is
          while (low < high) {
            // Rounds up so that low = mid always advances; with low 4 and high 5, rounding down
            // would give 4 again and loop forever.
            const std::size_t mid = (low + high + 1) / 2;
            if (shape(kept(mid))->lines().size() <= max_lines)
              low = mid;
            else
              high = mid - 1;
          }
          // If nothing fits, low stays 0 and the ellipsis alone is shown, even when it exceeds the
          // limit.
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
  if (!state_->shaped) return;
  window.paint(fw::TextPrim{state_->shaped, bounds.origin});
  // A reader gets the whole text, not what the ellipsis leaves.
  window.accessible_text(text_, bounds);
}

fw::LayoutId ReservingText::request_layout(fw::Window& window, fw::App& app) {
  const Setting set(window, app);
  return window.request_measured_layout(fw::Style{}, [set, state = state_, text = text_, runs = runs_,
                                                      others = others_](const fw::MeasureInput& in) {
    const std::optional<float> width = width_of(in);
    // Returns the stored size, not the shaped text's own, which may be shorter than the reserved
    // height.
    if (state->shaped && state->width == width) return state->size;
    auto shaped = set.shape(text, width, runs);
    fw::Size out = shaped->size();
    // Only the height grows: a text 20 high beside an alternative 40 high reports 40 but keeps its
    // own width. The alternatives are shaped in the inherited style, without runs.
    for (const auto& other : others)
      out.height = std::max(out.height, set.shape(other, width)->size().height);
    state->width = width;
    state->size = out;
    state->shaped = shaped;
    return out;
  });
}

// Draws from the top of the bounds, so spare reserved height stays empty below the text.
void ReservingText::paint(fw::Bounds bounds, fw::Window& window, fw::App&) {
  if (!state_->shaped) return;
  window.paint(fw::TextPrim{state_->shaped, bounds.origin});
  window.accessible_text(text_, bounds);
}

}  // namespace tavrin::features::transcriptions
