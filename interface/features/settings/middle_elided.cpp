/*
 * Fits one line of text into the width it is given by dropping characters from its middle. The
 * layout callback picks the cut, shapes it and leaves the result in shaped_; paint draws that same
 * result, so layout must have measured before anything appears. Candidates are measured with the
 * shaping that is later drawn, so the fit that was tested is the fit on screen.
 */
#include "interface/features/settings/middle_elided.h"

#include <cmath>
#include <vector>

#include "interface/framework/window.h"

namespace tavrin::features::settings {

namespace fw = framework;

namespace {

// Byte offsets where each UTF-8 character starts, and the end.
std::vector<std::size_t> boundaries(const std::string& s) {
  // UTF-8 continuation bytes look like 10xxxxxx and are skipped. "a…b" is 5 bytes long and gives
  // 0, 1, 4, 5: three characters, four offsets.
  std::vector<std::size_t> b;
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) b.push_back(i);
  b.push_back(s.size());
  return b;
}

}  // namespace

std::string middle_elided(const std::string& text, float width,
                          const std::function<float(const std::string&)>& width_of) {
  // The 0.01 slack keeps a rounding difference from cutting a text that was given exactly its own
  // width.
  if (width_of(text) <= width + 0.01f) return text;
  const auto b = boundaries(text);
  const std::size_t chars = b.size() - 1;
  if (chars == 0) return text;
  auto cut = [&](std::size_t kept) {
    // Keeping 5 of 10 characters gives head 2 and tail 3, so the text is cut at b[2] and resumed
    // at b[7]. Keeping 0 leaves the ellipsis alone.
    const std::size_t head = kept / 2, tail = kept - head;
    return text.substr(0, b[head]) + "\u2026" + text.substr(b[chars - tail]);
  };
  // The widest cut that fits, by bisection over the characters kept.
  std::size_t lo = 0, hi = chars - 1;
  while (lo < hi) {
    // Rounding up is what ends the loop: with lo 0 and hi 1, rounding down would try 0 again and
    // again. Zero kept is never measured, so a box too narrow even for the ellipsis still gets it.
    const std::size_t mid = (lo + hi + 1) / 2;
    if (width_of(cut(mid)) <= width + 0.01f)
      lo = mid;
    else
      hi = mid - 1;
  }
  return cut(lo);
}

fw::LayoutId MiddleElidedText::request_layout(fw::Window& window, fw::App& app) {
  const fw::TextStyle ts = window.text_style();
  const float rem = window.rem_size();
  const float size = ts.font_size_px(rem), line_h = ts.line_height_px(rem);
  const fw::TextRun run{0, fw::Font{ts.font_family, ts.font_weight, ts.font_style}, ts.color};
  auto* system = &app.text_system();
  auto* cache = &window.shape_cache();
  auto shape = [=](const std::string& s) {
    fw::TextRun r = run;
    r.len = s.size();
    return cache->shape(*system, s, size, line_h, s.empty() ? std::vector<fw::TextRun>{} : std::vector{r});
  };
  fw::Style style;
  // A zero minimum lets the box become narrower than its text, which is when the cut is needed.
  style.min_width = fw::px(0);
  return window.request_measured_layout(
      style, [=, text = text_, shaped = shaped_](const fw::MeasureInput& in) {
        // A known width wins over the available one. With neither, or an infinite one, the text is
        // shaped whole.
        std::optional<float> width = in.known_width;
        if (!width && std::isfinite(in.available_width)) width = in.available_width;
        std::string shown = text;
        if (width)
          shown = middle_elided(text, *width, [&](const std::string& s) { return shape(s)->size().width; });
        *shaped = shape(shown);
        return fw::Size{width ? std::min(*width, (*shaped)->size().width) : (*shaped)->size().width,
                        (*shaped)->size().height};
      });
}

void MiddleElidedText::paint(fw::Bounds bounds, fw::Window& window, fw::App&) {
  if (!*shaped_) return;
  window.paint(fw::TextPrim{*shaped_, bounds.origin});
  // A reader gets the whole text, not what the ellipsis leaves.
  window.accessible_text(text_, bounds);
}

}  // namespace tavrin::features::settings
