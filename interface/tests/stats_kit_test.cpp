// The dashboard drawing kit and the words chart: scale, curve, hit test,
// noise and terrain, measurement, and the chart and terrain drawn offscreen.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "interface/features/kit/stats/activity_grid_geometry.h"
#include "interface/features/kit/stats/chart_geometry.h"
#include "interface/features/kit/stats/chart_painter.h"
#include "interface/features/kit/stats/chart_scale.h"
#include "interface/features/kit/stats/dot_terrain.h"
#include "interface/features/kit/stats/headline.h"
#include "interface/features/kit/stats/noise.h"
#include "interface/features/kit/stats/summary_item.h"
#include "interface/features/kit/stats/text.h"
#include "interface/features/kit/stats/words_chart.h"
#include "interface/framework/window.h"
#include "interface/tests/controls_fixture.h"

namespace tavrin::features::stats {
namespace {

using framework::Point;

// The top is the step times the fewest intervals that reach the maximum: 101 in a week takes step
// 50 and three intervals, so 150. A maximum of 0 still gets one interval, which keeps the top
// above zero.
TEST(StatsChartScale, NiceSteps) {
  struct Row {
    std::uint64_t max;
    bool month;
    std::uint64_t step, top;
  };
  // The last row overflows on purpose: four steps of 5e18 make 2e19, above the largest 64-bit
  // value of about 1.8e19, so the top must stop at that value instead of wrapping round to a small
  // one.
  const Row rows[] = {
      {0, false, 25, 25},
      {60, false, 25, 75},
      {100, false, 25, 100},
      {101, false, 50, 150},
      {250, false, 50, 250},
      {400, false, 100, 400},
      {1000, false, 250, 1000},
      {1500, false, 500, 1500},
      {1001, false, 250, 1250},
      {12000, true, 2000, 12000},
      {0, true, 1, 1},
      {7, true, 1, 7},
      {60, true, 10, 60},
      {std::numeric_limits<std::uint64_t>::max(), true, 5000000000000000000ull,
       std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& r : rows) {
    const auto s = ChartScale::create(r.max, r.month);
    EXPECT_EQ(s.step, r.step) << r.max << (r.month ? " month" : " week");
    EXPECT_EQ(s.top, r.top) << r.max << (r.month ? " month" : " week");
  }
  // Grid values include both the zero line and the top.
  EXPECT_EQ(ChartScale::create(60, false).grid_values(), (std::vector<std::uint64_t>{0, 25, 50, 75}));
}

// Samples of the cubic pieces.
std::vector<Point> sample(const std::vector<Point>& points) {
  // A piece holds only its two controls and its end, so the start is carried over from the piece
  // before. The list must have a first point.
  std::vector<Point> out;
  Point from = points.front();
  for (const auto& s : monotone_curve(points)) {
    // Both ends of t are taken, giving 33 samples a piece with each inner joint sampled twice. The
    // curve test relies on this to find piece i at index i * 33.
    for (int k = 0; k <= 32; ++k) {
      const float t = k / 32.f, u = 1 - t;
      out.push_back({u * u * u * from.x + 3 * u * u * t * s.control_a.x + 3 * u * t * t * s.control_b.x +
                         t * t * t * s.to.x,
                     u * u * u * from.y + 3 * u * u * t * s.control_a.y + 3 * u * t * t * s.control_b.y +
                         t * t * t * s.to.y});
    }
    from = s.to;
  }
  return out;
}

TEST(StatsChartCurve, MonotoneBetweenNeighbours) {
  EXPECT_TRUE(monotone_curve({}).empty());
  EXPECT_TRUE(monotone_curve({{1, 1}}).empty());
  // Two points must give a straight line, whose cubic controls sit at thirds of the rise: 60 / 3 =
  // 20 and 2 * 60 / 3 = 40.
  const auto two = monotone_curve({{0, 0}, {30, 60}});
  ASSERT_EQ(two.size(), 1u);
  EXPECT_NEAR(two[0].control_a.y, 20, 1e-4);
  EXPECT_NEAR(two[0].control_b.y, 40, 1e-4);
  // Rising, falling and flat runs: every piece stays within its two ends, and keeps to x order.
  const std::vector<std::vector<Point>> cases = {
      {{0, 100}, {10, 90}, {20, 10}},
      {{0, 100}, {10, 100}, {20, 0}, {30, 0}, {40, 50}, {50, 49}, {60, 120}},
      {{0, 0}, {10, 0}, {20, 0}},
  };
  for (const auto& pts : cases) {
    const auto segs = monotone_curve(pts);
    // One piece per gap between points. The assertion must stop the test here, since the sample
    // index below is worked out from the point count.
    ASSERT_EQ(segs.size(), pts.size() - 1);
    const auto samples = sample(pts);
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
      // The bounds are the two ends of this piece alone, so an overshoot fails even where it stays
      // within the range of the whole curve. The 1e-3 slack covers float rounding.
      const float lo = std::min(pts[i].y, pts[i + 1].y), hi = std::max(pts[i].y, pts[i + 1].y);
      for (int k = 0; k <= 32; ++k) {
        const auto& p = samples[i * 33 + static_cast<std::size_t>(k)];
        EXPECT_GE(p.y, lo - 1e-3) << i;
        EXPECT_LE(p.y, hi + 1e-3) << i;
        EXPECT_GE(p.x, pts[i].x - 1e-3);
        EXPECT_LE(p.x, pts[i + 1].x + 1e-3);
      }
    }
  }
}

TEST(StatsChartHit, SlotsAndTheBandAbove) {
  // The plot spans x 50 to 750 and y 47 to 182, so seven slots are 100 wide and x = 150 gives (150
  // - 50) / 100 = slot 1. The right edge is outside, while the bottom edge at 182 still counts.
  const framework::Bounds plot{{50, 47}, {700, 135}};
  struct Row {
    Point p;
    std::optional<std::size_t> slot;
  };
  const Row rows[] = {{{50, 100}, 0},
                      {{149.9f, 100}, 0},
                      {{150, 100}, 1},
                      {{749.9f, 100}, 6},
                      {{750, 100}, std::nullopt},
                      {{49, 100}, std::nullopt},
                      {{400, 46}, std::nullopt},
                      {{400, 47}, 3},
                      {{400, 182}, 3},
                      {{400, 183}, std::nullopt}};
  for (const auto& r : rows) EXPECT_EQ(slot_at(plot, 7, r.p), r.slot) << r.p.x << "," << r.p.y;
  // The point lies inside the plot, so only the slot count of zero can give the empty answer.
  EXPECT_EQ(slot_at(plot, 0, {60, 60}), std::nullopt);
}

TEST(StatsNoise, DeterministicBoundedAndSafeAtExtremes) {
  for (double x : {0.0, 0.37, 12.5, -3.25, 1e6})
    for (double y : {0.0, 0.91, -8.5}) {
      const double v = noise::fractal(x, y);
      EXPECT_EQ(v, noise::fractal(x, y));
      EXPECT_GE(v, 0);
      EXPECT_LT(v, 1);
    }
  // Without this a constant function would pass the range and repeat checks above.
  EXPECT_NE(noise::fractal(0.3, 0.4), noise::fractal(0.31, 0.4));
  const double inf = std::numeric_limits<double>::infinity();
  for (auto [x, y] :
       {std::pair{1e15, 0.0}, std::pair{-1e15, 2.0}, std::pair{inf, 0.0}, std::pair{0.0, std::nan("")}})
    EXPECT_TRUE(std::isfinite(noise::fractal(x, y)));
  // The expression comes to 0.5: three layers weighted 0.5, 0.25 and 0.125, each answering the
  // middle value 0.5, divided by the sum of the weights.
  EXPECT_DOUBLE_EQ(noise::fractal(inf, inf), 0.5 * (0.5 + 0.25 + 0.125) / 0.875);
}

// Points met one after another along a row, on a line of their own or not,
// give what each gives alone: forward in small steps, into the next cell,
// back, far off and out of reach.
TEST(StatsNoise, AlongARowAsPointByPoint) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    double y;
    std::vector<double> xs;
  };
  // Each x is computed from the start, not by repeated addition, so rounding errors don't pile up
  // along the row.
  auto steps = [](double from, double step, int n) {
    std::vector<double> xs;
    for (int k = 0; k < n; ++k) xs.push_back(from + step * k);
    return xs;
  };
  const Row rows[] = {
      {"small steps", 0.37, steps(-2.3, 0.07, 80)},
      {"a cell a step", 5.5, steps(0.5, 1.0, 12)},
      {"back and forth", -3.25, {1.2, 1.3, 0.9, 2.1, 1.95, 7.5, -4.0, -3.99, 1.2}},
      {"far off", 1234.5, steps(9.9e14, 1e13, 4)},
      {"out of reach", 0.5, {0.2, inf, 0.3, std::nan(""), 0.31, 2e15, 0.4}},
      {"on a row out of reach", 2e15, steps(0.1, 0.3, 6)},
  };
  for (const auto& r : rows) {
    // Both objects live through the whole row, so anything they keep from one point to the next is
    // put to the test. One is given its y once and then takes x alone; the other takes both
    // coordinates at every call.
    noise::Fractal on_the_row(r.y), wandering;
    for (double x : r.xs) {
      const double alone = noise::fractal(x, r.y);
      // Bits are compared, not values, because a value comparison would let 0.0 match -0.0 and
      // could never match NaN with NaN.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(on_the_row(x)), std::bit_cast<std::uint64_t>(alone))
          << r.name << " " << x;
      // Off the line as well: the row's point moved by its own height.
      const double y = r.y + 0.13 * x;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(wandering(x, y)),
                std::bit_cast<std::uint64_t>(noise::fractal(x, y)))
          << r.name << " " << x;
    }
  }
}

TEST(StatsTerrain, DotsStayInsideTheBand) {
  EXPECT_TRUE(terrain_dots(0, 196, 0).empty());
  EXPECT_TRUE(terrain_dots(800, 0, 0).empty());
  const auto dots = terrain_dots(1200, 196, 12.5);
  EXPECT_GT(dots.size(), 1000u);
  for (const auto& d : dots) {
    // Dots may reach up to 8 px past either edge of the band, but not the full 8.
    EXPECT_GT(d.y, -8);
    EXPECT_LT(d.y, 196 + 8);
    EXPECT_LE(d.level, 7u);
    EXPECT_GE(d.intensity, 0);
  }
  // A frozen phase paints the same terrain every time; another phase moves it.
  const auto again = terrain_dots(1200, 196, 12.5);
  ASSERT_EQ(again.size(), dots.size());
  EXPECT_EQ(again[500].y, dots[500].y);
  // The size is compared first, so the dot at index 500 is read only when the new phase gives as
  // many dots as the old one. A different count is enough to prove movement.
  EXPECT_NE(
      terrain_dots(1200, 196, 40).size() == dots.size() && terrain_dots(1200, 196, 40)[500].y == dots[500].y,
      true);
  // Level colours run from the dark green to the pale one.
  EXPECT_NEAR(dot_color(0).to_rgba().a, 140 / 255.0, 1e-3);
  // The tolerance of 0.001 is below one colour step, 1 / 255 or about 0.004, so a channel off by
  // one fails.
  EXPECT_NEAR(dot_color(7).to_rgba().r, 227 / 255.0, 1e-3);
}

TEST(StatsKit, MeasurementAndPlates) {
  testing::ControlsHarness c(true);
  framework::Size size{600, 200};
  // The build callback captures this flag by reference and reads it when the content is built, so
  // a change shows only after a refresh and a frame.
  bool animate = false;
  auto& w = c.open(size, [&](framework::Window&, framework::App&) -> framework::AnyElement {
    return framework::div()
        .size_full()
        .relative_pos()
        .child(dot_terrain(3.0, 16, animate))
        .child(Headline("empty", 38));
  });
  // Spacing of 5 must not give an empty text any width.
  EXPECT_EQ(text_width(w, "", ui::Face::Inter, 13, 400, 5), 0);
  const float plain = text_width(w, "Word", ui::Face::Inter, 13, 400, 0);
  // Spacing follows every letter, the last one too: four letters add 4 * 1.5 = 6, not the 4.5 of
  // the three gaps.
  EXPECT_NEAR(text_width(w, "Word", ui::Face::Inter, 13, 400, 1.5f), plain + 4 * 1.5f, 1e-3);
  EXPECT_EQ(Headline("h", 38).measure(w).width, 0);
  const float headline = Headline("h", 38).plain("Good ").accent("morning").plain(".").measure(w).width;
  // A headline is as wide as its runs measured one by one, each with the -0.4 spacing, so a change
  // to the headline font or spacing has to be made here as well.
  EXPECT_NEAR(headline,
              text_width(w, "Good ", ui::Face::NotoSerif, 38, 400, -0.4f) +
                  text_width(w, "morning", ui::Face::NotoSerif, 38, 400, -0.4f) +
                  text_width(w, ".", ui::Face::NotoSerif, 38, 400, -0.4f),
              0.01);
  // The terrain moves only while animating, in frames of its own layer
  // that build nothing else.
  c.frame();
  EXPECT_FALSE(w.needs_draw());
  EXPECT_FALSE(w.needs_layer_frame());
  animate = true;
  // The flag is a plain variable the window can't watch, so the rebuild has to be asked for.
  w.refresh();
  c.frame();
  EXPECT_FALSE(w.needs_draw());
  EXPECT_TRUE(w.needs_layer_frame());
  // Terrain pixels: the base colour at the top corner, brighter dots below.
  const QImage img = c.image();
  img.save(QString::fromStdString(std::string(testing::kBuildDir) + "/gallery/stats-terrain.png"));
  EXPECT_EQ(img.pixelColor(300, 1).red(), 0x0A);
  // Counts pixels over the whole 600 by 200 window. The limit of 50 only shows that dots were
  // drawn, leaving their exact places free to change.
  int bright = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 600; ++x)
      if (img.pixelColor(x, y).green() > 120) ++bright;
  EXPECT_GT(bright, 50);
  // Level 0 is a faint white, while level 9 has the same red, 0xE3 or 227, as the palest terrain
  // dot.
  EXPECT_EQ(fill(0), framework::white().opacity(0.09f));
  EXPECT_EQ(fill(9), framework::rgb(0xE3E9CF));
}

TEST(StatsKit, SummaryRowSeparatorsAndChartTooltip) {
  testing::ControlsHarness c(false);
  // The largest value is in the middle and has four digits, so one point serves both the grouped
  // axis label and the ungrouped tooltip.
  std::vector<WordCountPoint> points = {{"Mon", 10}, {"Tue", 1250}, {"Wed", 0}};
  auto& w = c.open({700, 320}, [&](framework::Window& win, framework::App& app) -> framework::AnyElement {
    return framework::div()
        .w_full()
        .flex_col()
        .child(WordsChart{points, "chart", TimeRange::Week, true}.render(win, app))
        .child(summary_row({{"1", "only"}}, app))
        .child(summary_row({{"1", "a"}, {"2", "b"}, {"3", "c"}}, app));
  });
  auto chart = w.bounds_of(*w.global_id_for("chart"));
  ASSERT_TRUE(chart);
  EXPECT_FLOAT_EQ(chart->size.height, 160);
  // Reads the scene afresh at each call, so a check after a pointer move sees what is drawn then.
  const auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& p : w.scene().primitives())
      if (const auto* t = std::get_if<framework::TextPrim>(&p)) out.push_back(t->text->text());
    return out;
  };
  // Matches a whole text, so the axis label "1,250" can't stand in for the tooltip's "1250".
  auto has = [&](const std::string& s) {
    auto all = texts();
    return std::find(all.begin(), all.end(), s) != all.end();
  };
  EXPECT_TRUE(has("1,250"));  // the axis groups digits
  // The pointer has to land in Tuesday's slot, the middle of three; a neighbour would show 10 or
  // 0.
  c.move({chart->left() + chart->size.width * 0.5f + 20, chart->top() + 100});
  EXPECT_TRUE(has("1250"));  // the tooltip does not
  EXPECT_TRUE(has("words"));
  c.image().save(QString::fromStdString(std::string(testing::kBuildDir) + "/gallery/stats-chart-hover.png"));
  // Still within the chart's bounds, but above the plot, where no slot is hit and the tooltip must
  // go.
  c.move({chart->left() + 400, chart->top() + 2});
  EXPECT_FALSE(has("words"));
  // One item has no separator, three have two: count the 1-px bars.
  int bars = 0;
  // Separators are known only by their shape, exactly 1 px wide and over 20 px tall. A new thin,
  // tall quad anywhere in this window would be counted too.
  for (const auto& p : w.scene().primitives())
    if (const auto* q = std::get_if<framework::QuadPrim>(&p);
        q && q->bounds.size.width == 1 && q->bounds.size.height > 20)
      ++bars;
  EXPECT_EQ(bars, 2);
}

}  // namespace
}  // namespace tavrin::features::stats
