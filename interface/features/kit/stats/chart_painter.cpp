/*
 * Draws the words chart and maps pointer positions back to its slots. plot_rect reserves room for
 * the labels, point_position places values inside that area, and slot_at reverses its horizontal
 * half. paint_chart and plot_rect build the scale from the same inputs, so the margin fits the
 * labels that are drawn. Painting runs from grid to highlight, each step over the one before.
 */
#include "interface/features/kit/stats/chart_painter.h"

#include <algorithm>
#include <cmath>

#include "interface/features/kit/stats/chart_geometry.h"
#include "interface/features/kit/stats/chart_scale.h"
#include "interface/features/kit/stats/format.h"
#include "interface/theme/theme.h"

namespace tavrin::features::stats {

namespace {

std::uint64_t largest(const std::vector<WordCountPoint>& points) {
  std::uint64_t m = 0;
  for (const auto& p : points) m = std::max(m, p.words);
  return m;
}

void paint_text(framework::Window& window, const std::shared_ptr<const framework::ShapedText>& text,
                framework::Point origin) {
  window.paint(framework::TextPrim{text, origin});
}

}  // namespace

// One run covers the text's whole byte length. Line height is 1.25 times the size, rounded: 14 for
// size 11, 15 for 12 and 13 for 10, the box heights used when labels are centred below.
std::shared_ptr<const framework::ShapedText> shaped(std::string_view text, framework::Hsla color,
                                                    framework::Window& window, float size, float weight) {
  const std::vector<framework::TextRun> runs{
      {text.size(), framework::Font{"Inter", weight, framework::FontStyle::Normal}, color}};
  return window.shape_cache().shape(window.app().text_system(), text, size, std::round(size * 1.25f), runs);
}

void paint_dashed_line(framework::Hsla color, framework::Window& window, framework::Point from,
                       framework::Point to, float width) {
  const float dx = to.x - from.x, dy = to.y - from.y;
  const float length = std::hypot(dx, dy);
  if (length <= 0) return;
  const float ux = dx / length, uy = dy / length;
  framework::Path path;
  // Dashes of 4 alternate with gaps of 4, and the last is clipped to the end: a line of length 10
  // gets 0 to 4 and 8 to 10. Zero length has already returned, since it would divide by zero.
  for (float s = 0; s < length; s += 8) {
    const float e = std::min(length, s + 4);
    path.move_to({from.x + ux * s, from.y + uy * s}).line_to({from.x + ux * e, from.y + uy * e});
  }
  window.paint(framework::PathPrim{std::move(path), std::nullopt, width, color});
}

framework::Bounds plot_rect(framework::Bounds canvas, const std::vector<WordCountPoint>& points,
                            TimeRange range, framework::Window& window) {
  const auto scale = ChartScale::create(largest(points), range == TimeRange::Month);
  const auto& theme = theme::ActiveTheme::theme(window.app());
  float w = 0;
  for (auto v : scale.grid_values())
    w = std::max(w, shaped(grouped(v), theme.colors.text_tertiary, window, 11, 400)->size().width);
  // The left margin is the widest value label plus a gap of 6. The 7 at the top is half a label's
  // height, so the label of a line at the very top still fits, and the 18 below holds a gap of 4
  // and a 14-high label. A 400 x 200 canvas at the origin with a 30-wide label gives a plot at
  // (36, 7) of 364 x 175.
  const float left = canvas.left() + w + 6, top = canvas.top() + 7;
  return {{left, top}, {std::max(0.f, canvas.right() - left), std::max(0.f, canvas.bottom() - 18 - top)}};
}

// Points sit in the middle of equal slots: with 7 points over a width of 350, the first is 25 from
// the left. Both n and top must be above zero, as they are divisors.
framework::Point point_position(framework::Bounds plot, std::size_t i, std::size_t n, std::uint64_t words,
                                std::uint64_t top) {
  const float x = plot.left() + (static_cast<float>(i) + 0.5f) * plot.size.width / static_cast<float>(n);
  const float y = plot.bottom() - static_cast<float>(static_cast<double>(words) / static_cast<double>(top)) *
                                      plot.size.height;
  return {x, y};
}

std::optional<std::size_t> slot_at(framework::Bounds plot, std::size_t n, framework::Point p) {
  if (n == 0 || plot.size.width <= 0) return std::nullopt;
  if (p.y < plot.top() || p.y > plot.bottom() || p.x < plot.left() || p.x >= plot.right())
    return std::nullopt;
  const auto slot = static_cast<std::size_t>(static_cast<float>(n) * (p.x - plot.left()) / plot.size.width);
  // The right edge is already excluded, but float rounding just before it could still yield n. For
  // 7 slots over 350, an offset of 120 gives 2.4 and so slot 2.
  return std::min(n - 1, slot);
}

framework::Bounds paint_chart(framework::Bounds canvas, const std::vector<WordCountPoint>& points,
                              TimeRange range, const std::optional<std::string>& highlighted,
                              framework::Window& window, framework::App& app) {
  const auto& colors = theme::ActiveTheme::theme(app).colors;
  const std::uint64_t max = largest(points);
  const auto scale = ChartScale::create(max, range == TimeRange::Month);
  const framework::Bounds plot = plot_rect(canvas, points, range, window);
  for (auto v : scale.grid_values()) {
    const float y = plot.bottom() - static_cast<float>(static_cast<double>(v) / scale.top) * plot.size.height;
    paint_dashed_line(colors.border, window, {plot.left(), y}, {plot.right(), y}, 0.5f);
    auto label = shaped(grouped(v), colors.text_tertiary, window, 11, 400);
    // Value labels are right-aligned 6 from the plot and centred on their grid line.
    paint_text(window, label,
               {plot.left() - 6 - label->size().width, y - 7 + (14 - label->size().height) / 2});
  }
  const std::size_t n = points.size();
  // Positions keep the order of the points, because the highlight below uses a point's index to
  // look up its position.
  std::vector<framework::Point> at;
  for (std::size_t i = 0; i < n; ++i) {
    at.push_back(point_position(plot, i, n, points[i].words, scale.top));
    auto label = shaped(points[i].label, colors.text_tertiary, window, 11, 400);
    paint_text(window, label,
               {at[i].x - label->size().width / 2, plot.bottom() + 4 + (14 - label->size().height) / 2});
  }
  if (n == 0) return plot;
  // With no words the area would have no height, so only the flat curve on the baseline is drawn.
  if (max > 0) {
    framework::Path area;
    // Going up to the first point before tracing matters, as trace_curve starts from the path's
    // current position. The line back down to the baseline then closes the shape.
    area.move_to({at.front().x, plot.bottom()}).line_to(at.front());
    trace_curve(area, at);
    area.line_to({at.back().x, plot.bottom()}).close();
    window.paint(framework::PathPrim{std::move(area),
                                     framework::Fill::linear_gradient(180, {colors.accent.opacity(0.3f), 0},
                                                                      {colors.accent.opacity(0), 1}),
                                     0,
                                     {}});
  }
  framework::Path curve;
  curve.move_to(at.front());
  trace_curve(curve, at);
  window.paint(framework::PathPrim{std::move(curve), std::nullopt, 1.75f, colors.accent});
  // Each dot is as wide as the stroke, which rounds off the curve's ends. With a single point the
  // curve has no pieces and the dot alone shows.
  for (const auto& end : {at.front(), at.back()})
    window.paint_quad({{{end.x - 0.875f, end.y - 0.875f}, {1.75f, 1.75f}},
                       framework::Fill::solid(colors.accent),
                       framework::Corners::all(0.875f),
                       {},
                       {}});
  if (!highlighted) return plot;
  // The first point with this label is taken; if none has it, the chart stays without a marker.
  const auto hit =
      std::find_if(points.begin(), points.end(), [&](const auto& p) { return p.label == *highlighted; });
  if (hit == points.end()) return plot;
  const framework::Point c = at[static_cast<std::size_t>(hit - points.begin())];
  constexpr float r = 3.3851376f;
  window.paint_quad({{{c.x - r, c.y - r}, {2 * r, 2 * r}},
                     framework::Fill::solid(colors.accent),
                     framework::Corners::all(r),
                     {},
                     {}});
  paint_dashed_line(colors.text_tertiary.opacity(0.3f), window, {c.x, plot.top()}, {c.x, plot.bottom()}, 1);
  auto count = shaped(std::to_string(hit->words), colors.text_primary, window, 12, 700);
  auto unit = shaped("words", colors.text_tertiary, window, 10, 400);
  const float bw = std::max(count->size().width, unit->size().width) + 16;
  // The box ends 4 above the plot, so it rises beyond the canvas: with the canvas top at 0 it
  // spans -35 to 3, and the caller needs space there.
  const framework::Bounds box{{c.x - bw / 2, plot.top() - 4 - 38}, {bw, 38}};
  window.paint(framework::ShadowPrim{box, framework::Corners::all(6),
                                     framework::BoxShadow{framework::black().opacity(0.1f), {0, 2}, 4, 0}});
  window.paint_quad({box, framework::Fill::solid(colors.surface), framework::Corners::all(6), {}, {}});
  framework::Path outline;
  // Growing the box by half a pixel puts the 1 px stroke just outside the filled edge, and the
  // radius grows by the same half.
  outline.rounded_rect(box.inset(-0.5f), 6.5f);
  window.paint(framework::PathPrim{std::move(outline), std::nullopt, 1, colors.border.opacity(0.6f)});
  // The two lines fill the 38 px height as 4 padding, 15 for the count, 2 between, 13 for the unit
  // and 4 padding.
  paint_text(window, count, {c.x - count->size().width / 2, box.top() + 4 + (15 - count->size().height) / 2});
  paint_text(window, unit, {c.x - unit->size().width / 2, box.top() + 21 + (13 - unit->size().height) / 2});
  return plot;
}

}  // namespace tavrin::features::stats
