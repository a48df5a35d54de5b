// The glow renderer and the toss renderer: what one frame paints (counted in
// the window's scene), the values it paints with, and pixels at a few points.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cmath>
#include <functional>
#include <numbers>

#include "interface/features/recording/anchored/toss_gesture.h"
#include "interface/features/recording/anchored/toss_renderer.h"
#include "interface/features/recording/edge_glow/renderer.h"
#include "interface/features/recording/paint.h"
#include "interface/framework/window.h"
#include "testing/interface_harness.h"

namespace tavrin::features::recording {
namespace {

using namespace framework;
using edge_glow::GlowFrame;
using edge_glow::renderer::GlowEdge;
using edge_glow::renderer::GlowLayout;
using edge_glow::renderer::GlowPaintOptions;
namespace renderer = edge_glow::renderer;
namespace tr = anchored::toss_renderer;
using anchored::toss::Edge;
using anchored::toss::Toss;
using anchored::toss::TossPhase;

struct Painted {
  int quads = 0, gradient_quads = 0, shadows = 0, images = 0, paths = 0, clips = 0;
  std::vector<QuadPrim> all_quads;
  std::vector<ShadowPrim> all_shadows;
};

class Painting : public ::testing::Test {
 protected:
  // One frame of a window whose canvas runs `paint`.
  Window& draw(Size size, float scale, std::function<void(Window&)> paint) {
    if (w) h.app->close_window(*w);
    w = &h.open(
        size,
        [paint](Window&, App&) -> AnyElement {
          return canvas([](Bounds, Window&, App&) {}, [paint](Bounds, Window& win, App&) { paint(win); })
              .style([](Style& s) {
                s.position = Position::Absolute;
                s.inset = Edges<Length>::all(px(0));
              });
        },
        false, scale);
    return *w;
  }
  Painted count() const {
    Painted p;
    for (const auto& prim : w->scene().primitives()) {
      if (const auto* q = std::get_if<QuadPrim>(&prim)) {
        ++p.quads;
        p.gradient_quads += q->background && q->background->angle.has_value();
        p.all_quads.push_back(*q);
      }
      if (const auto* s = std::get_if<ShadowPrim>(&prim)) ++p.shadows, p.all_shadows.push_back(*s);
      p.images += std::holds_alternative<ImagePrim>(prim);
      p.paths += std::holds_alternative<PathPrim>(prim);
      p.clips += std::holds_alternative<PushClip>(prim);
    }
    return p;
  }
  QImage image() { return h.image(*w); }

  testing::InterfaceHarness h;
  Window* w = nullptr;
};

GlowFrame loud_frame(double level = 0.8) {
  GlowFrame f;
  f.segments.fill(level);
  f.level = level;
  f.clock = 1.3;
  f.alive = 1;
  f.enter = 1;
  return f;
}

GlowLayout bottom(double w, double h) { return {w / 2, h - 100, w, GlowEdge::Bottom}; }

TEST(GlowRendererMath, ErfPaletteAndHeights) {
  for (double x = -4; x <= 4; x += 0.01) EXPECT_NEAR(renderer::erf(x), std::erf(x), 1.5e-7) << x;
  EXPECT_TRUE(std::isnan(renderer::erf(std::nan(""))));
  // Equal bounds: one colour for every position and time.
  const auto c = edge_glow::palette::flowing_color(0.1, 0.3, 0.6, 0.6, 0.5);
  for (double a : {0.0, 0.4, 0.9})
    for (double t : {0.0, 2.5, 11.0}) EXPECT_EQ(edge_glow::palette::flowing_color(a, t, 0.6, 0.6, 0.5), c);
  // The standard conversion: #C5D6A0 is hue 0.2191, saturation 0.397, lightness 0.733.
  const auto hsla = edge_glow::palette::to_hsla({0xC5 / 255.0, 0xD6 / 255.0, 0xA0 / 255.0}, 1);
  EXPECT_NEAR(hsla.h, 0.2191358, 1e-5);
  EXPECT_NEAR(hsla.s, 0.3970588, 1e-5);
  EXPECT_NEAR(hsla.l, 0.7333333, 1e-5);
  EXPECT_EQ(edge_glow::palette::to_hsla({0.5, 0.5, 0.5}, 1).s, 0);

  GlowFrame f = loud_frame(1);
  f.enter = 0;
  for (double v : renderer::bar_heights(f, 1)) EXPECT_EQ(v, 2);
  f.enter = 1;
  for (double v : renderer::bar_heights(f, 0)) EXPECT_EQ(v, 2);
  const auto loud = renderer::bar_heights(f, 1);
  EXPECT_GT(loud[24], 15);
  EXPECT_GT(loud[24], loud[2]);
  // Half way in, the middle bars have grown further than the ends.
  f.enter = 0.3;
  const auto entering = renderer::bar_heights(f, 1);
  EXPECT_GT(entering[23] / loud[23], entering[1] / loud[1]);
  // The outer halves' fade: 1 to d = 160, 0.7 at 162.94, 0.3 at 184.5.
  EXPECT_EQ(renderer::tip_curve(150), 1);
  EXPECT_NEAR(renderer::tip_curve(162.94), 0.7, 1e-9);
  EXPECT_NEAR(renderer::tip_curve(184.5), 0.3, 1e-9);
}

TEST(GlowRendererMath, StripPlacementPerEdge) {
  struct Case {
    GlowEdge edge;
    float angle;
    Corners inner;
    geometry::Point panel_centre, outward;
  };
  // Anchors 100 px inside each edge of a 1000 x 600 screen; the panel centre at d = 160.
  const std::vector<Case> cases = {
      {GlowEdge::Bottom, 180, {1, 1, 0, 0}, {500, 560}, {0, 1}},
      {GlowEdge::Left, 270, {0, 1, 1, 0}, {40, 300}, {-1, 0}},
      {GlowEdge::Top, 0, {0, 0, 1, 1}, {500, 40}, {0, -1}},
      {GlowEdge::Right, 90, {1, 0, 0, 1}, {960, 300}, {1, 0}},
  };
  const std::map<GlowEdge, geometry::Point> anchors = {{GlowEdge::Bottom, {500, 500}},
                                                       {GlowEdge::Left, {100, 300}},
                                                       {GlowEdge::Top, {500, 100}},
                                                       {GlowEdge::Right, {900, 300}}};
  for (const Case& c : cases) {
    const GlowLayout l{anchors.at(c.edge).x, anchors.at(c.edge).y, 1000, c.edge};
    EXPECT_EQ(l.gradient_angle(), c.angle);
    EXPECT_EQ(l.corners({1, 1, 0, 0}), c.inner);
    EXPECT_EQ(l.place(500, 160), c.panel_centre);
    EXPECT_EQ(l.outward(), c.outward);
  }
}

TEST_F(Painting, NothingForAStripWithoutLength) {
  draw({400, 300}, 1, [](Window& win) {
    renderer::paint(loud_frame(), {200, 200, 0, GlowEdge::Bottom}, {}, win);
  });
  EXPECT_TRUE(w->scene().primitives().empty());
}

TEST_F(Painting, TheActiveLookPaintsFieldBloomPanelAndBars) {
  draw({1920, 1080}, 1, [](Window& win) { renderer::paint(loud_frame(), bottom(1920, 1080), {}, win); });
  const Painted p = count();
  // Field columns (at most 64), the panel's fill and 3 bar quads each.
  EXPECT_GT(p.gradient_quads, 96);
  EXPECT_LE(p.quads, 64 + 1 + 144);
  // The panel's shadow and one per bar; the bloom and the inner bloom.
  EXPECT_EQ(p.shadows, 49);
  EXPECT_EQ(p.images, 2);
  EXPECT_EQ(p.paths, 1);  // the rim
  EXPECT_EQ(p.all_shadows.front().shadow.offset, (Point{0, 8}));
  // The field: each column one gradient through 13 depths from 54 px inside
  // its fall-off to 54 px beyond it, turned with its edge, brightest towards
  // the screen edge and clear at both ends.
  for (GlowEdge edge : {GlowEdge::Bottom, GlowEdge::Left, GlowEdge::Top, GlowEdge::Right}) {
    const GlowLayout layout{500, 500, 1000, edge};
    draw({1000, 1000}, 1, [&](Window& win) { renderer::paint(loud_frame(), layout, {}, win); });
    const auto& column = std::get<QuadPrim>(w->scene().primitives().front());
    ASSERT_TRUE(column.background && column.background->angle) << int(edge);
    EXPECT_EQ(column.background->stops.size(), 13u) << int(edge);
    EXPECT_EQ(*column.background->angle, layout.gradient_angle()) << int(edge);
    const Bounds band = layout.place_rect(0, 200 - 0.45 * 56 - 54, 1000 / 64.0, 200 + 0.55 * 56 + 54);
    EXPECT_LT(column.background->stops.front().color.a, 0.01f) << int(edge);
    EXPECT_LT(column.background->stops.back().color.a, 0.01f) << int(edge);
    EXPECT_NEAR(column.bounds.origin.x, band.origin.x, 0.5) << int(edge);
    EXPECT_NEAR(column.bounds.origin.y, band.origin.y, 0.5) << int(edge);
    EXPECT_NEAR(column.bounds.size.width, band.size.width, 1) << int(edge);
    EXPECT_NEAR(column.bounds.size.height, band.size.height, 1) << int(edge);
    const QImage img = image();
    const auto edge_mid = layout.place(150, 198), inner = layout.place(150, 130);
    EXPECT_GT(img.pixelColor(int(edge_mid.x), int(edge_mid.y)).alpha(), 8) << int(edge);
    EXPECT_LT(img.pixelColor(int(inner.x), int(inner.y)).alpha(),
              img.pixelColor(int(edge_mid.x), int(edge_mid.y)).alpha())
        << int(edge);
  }
  // Neighbouring field columns share their edges exactly, at both scales.
  for (float scale : {1.f, 2.f}) {
    draw({1000, 600}, scale, [](Window& win) { renderer::paint(loud_frame(), bottom(1000, 600), {}, win); });
    const auto cells = count().all_quads;
    int shared = 0;
    for (std::size_t i = 0; i + 1 < cells.size(); ++i)
      for (std::size_t j = 0; j < cells.size(); ++j)
        if (cells[i].bounds.size.width > 10 && cells[j].bounds.size.width > 10 &&
            cells[j].bounds.origin.y == cells[i].bounds.origin.y &&
            cells[j].bounds.origin.x > cells[i].bounds.origin.x &&
            std::abs(cells[j].bounds.origin.x - cells[i].bounds.right()) < 0.5f) {
          EXPECT_EQ(cells[j].bounds.origin.x, cells[i].bounds.right()) << scale;
          ++shared;
          break;
        }
    EXPECT_GT(shared, 60) << scale;
  }
  // Along the screen edge the field changes smoothly, without seams, at both scales.
  for (float scale : {1.f, 2.f}) {
    draw({1000, 600}, scale, [](Window& win) { renderer::paint(loud_frame(), bottom(1000, 600), {}, win); });
    const QImage img = image();
    const int y = int(597 * scale);
    int worst = 0, lit = 0;
    for (int x = 1; x < int(300 * scale); ++x) {
      worst = std::max(worst, std::abs(img.pixelColor(x, y).alpha() - img.pixelColor(x - 1, y).alpha()));
      lit += img.pixelColor(x, y).alpha() > 8;
    }
    EXPECT_LE(worst, 2) << scale;
    EXPECT_GT(lit, int(250 * scale)) << scale;
  }
}

TEST_F(Painting, PausedErrorIntensityAndTipFade) {
  GlowFrame paused = loud_frame();
  paused.alive = 0;
  draw({1000, 600}, 1, [&](Window& win) { renderer::paint(paused, bottom(1000, 600), {}, win); });
  Painted p = count();
  // Only the paused look: the panel (no shadow) and 48 flat bars.
  EXPECT_EQ(p.shadows, 0);
  EXPECT_EQ(p.quads, 1 + 48);
  EXPECT_EQ(p.gradient_quads, 0);
  EXPECT_EQ(p.images, 1);
  // Half paused: both looks, three mask draws.
  paused.alive = 0.5;
  draw({1000, 600}, 1, [&](Window& win) { renderer::paint(paused, bottom(1000, 600), {}, win); });
  EXPECT_EQ(count().images, 3);
  // Awake: never the paused look's bars, capsules rounded at all four corners (radius 240 / 96 / 2).
  auto flat_bars = [&] {
    int n = 0;
    for (const auto& q : count().all_quads) n += q.corner_radii == Corners::all(1.25f);
    return n;
  };
  EXPECT_EQ(flat_bars(), 48);
  draw({1000, 600}, 1, [&](Window& win) { renderer::paint(loud_frame(), bottom(1000, 600), {}, win); });
  EXPECT_EQ(flat_bars(), 0);

  // An error: no field, bloom or bars; the panel expanded to B and tinted.
  GlowFrame error = loud_frame();
  error.error = 1;
  error.card_height = 60;
  draw({1000, 600}, 1, [&](Window& win) { renderer::paint(error, bottom(1000, 600), {}, win); });
  p = count();
  EXPECT_EQ(p.gradient_quads, 0);
  EXPECT_EQ(p.images, 0);  // the inner bloom fades out with the error
  EXPECT_EQ(p.shadows, 1);
  ASSERT_EQ(p.quads, 2);
  // B = min(1000 - 32, max(284, 420)) = 420; thickness 60 + 20.
  EXPECT_FLOAT_EQ(p.all_quads[0].bounds.size.width, 420);
  EXPECT_FLOAT_EQ(p.all_quads[0].bounds.size.height, 80);
  EXPECT_FLOAT_EQ(p.all_quads[0].bounds.bottom(), 600 - 10.5f);
  EXPECT_NEAR(p.all_quads[1].background->color.h, 1.0 / 110, 1e-6);

  // No intensity: no field or bloom, but the panel and the bars.
  draw({1000, 600}, 1, [&](Window& win) {
    renderer::paint(loud_frame(), bottom(1000, 600), GlowPaintOptions{0, 1, true}, win);
  });
  p = count();
  EXPECT_EQ(p.images, 1);
  EXPECT_EQ(p.shadows, 49);
  EXPECT_LE(p.quads, 1 + 144);

  // No tip fade: the outer halves keep the inner halves' alpha.
  draw({1000, 600}, 1, [&](Window& win) {
    renderer::paint(loud_frame(), bottom(1000, 600), GlowPaintOptions{0, 0, true}, win);
  });
  const float ab = float(std::clamp(0.86 + 0.14 * 0.8, 0.0, 1.0));
  int halves = 0;
  for (const auto& q : count().all_quads)
    if (q.background && q.background->angle) {
      EXPECT_NEAR(q.background->stops[0].color.a, ab, 1e-6);
      EXPECT_NEAR(q.background->stops[1].color.a, ab, 1e-6);
      ++halves;
    }
  EXPECT_GE(halves, 48);
}

TEST_F(Painting, EveryEdgeShowsItsDarkPanelAndBrightBars) {
  struct Case {
    GlowEdge edge;
    GlowLayout layout;
    Point beyond;
  };
  const std::vector<Case> cases = {
      {GlowEdge::Bottom, {400, 700, 800, GlowEdge::Bottom}, {400, 300}},
      {GlowEdge::Left, {100, 400, 800, GlowEdge::Left}, {500, 400}},
      {GlowEdge::Top, {400, 100, 800, GlowEdge::Top}, {400, 500}},
      {GlowEdge::Right, {700, 400, 800, GlowEdge::Right}, {300, 400}},
  };
  for (const auto& c : cases) {
    draw({800, 800}, 1, [&](Window& win) { renderer::paint(loud_frame(), c.layout, {}, win); });
    const QImage img = image();
    // Inside the panel beyond the end of the bars (s from 304 to 496): the dark fill.
    const auto inside = c.layout.place(290, 160);
    const QColor fill = img.pixelColor(int(inside.x), int(inside.y));
    EXPECT_GT(fill.alpha(), 200) << int(c.edge);
    EXPECT_LT(fill.lightness(), 80) << int(c.edge);
    // The middle bars are light olive.
    const auto middle = c.layout.place(402, 157);
    const QColor bar = img.pixelColor(int(middle.x), int(middle.y));
    EXPECT_GT(bar.lightness(), 120) << int(c.edge);
    EXPECT_GT(bar.green(), bar.blue()) << int(c.edge);
    // Far from the edge nothing is painted.
    EXPECT_EQ(img.pixelColor(int(c.beyond.x), int(c.beyond.y)).alpha(), 0) << int(c.edge);
  }
  // The field glows at the edge beside the panel.
  draw({800, 800}, 1, [&](Window& win) { renderer::paint(loud_frame(), cases[0].layout, {}, win); });
  EXPECT_GT(image().pixelColor(100, 795).alpha(), 8);
}

TEST_F(Painting, RadialMasksAreSkippedWhenInvisible) {
  EXPECT_EQ(paint::radial_mask_svg(false).size(), 340u);
  EXPECT_EQ(paint::radial_mask_svg(true).size(), 400u);
  draw({200, 200}, 1, [](Window& win) {
    paint::paint_radial(false, {0, 0}, {0, 40}, white(), win, {100, 100});
    paint::paint_radial(true, {40, 0}, {0, 40}, white().opacity(0), win, {100, 100});
  });
  EXPECT_TRUE(w->scene().primitives().empty());
  // An ellipse 80 by 20 px across, brightest at its centre.
  draw({200, 200}, 1, [](Window& win) {
    paint::paint_radial(false, {40, 0}, {0, 10}, white(), win, {100, 100});
  });
  const QImage img = image();
  EXPECT_GT(img.pixelColor(100, 100).alpha(), 200);
  EXPECT_GT(img.pixelColor(130, 100).alpha(), 20);
  EXPECT_EQ(img.pixelColor(100, 115).alpha(), 0);
  EXPECT_EQ(img.pixelColor(145, 100).alpha(), 0);
}

Toss resting(double width, Edge edge = Edge::bottom) {
  auto g = anchored::toss_gesture::TossGesture::grab(edge, {width, 1080, 0, 540}, {}, width / 2, 1040);
  g.toss.held.reset();
  return g.toss;
}

TEST(TossRendererShapes, BodySizeLiftStretchAndSquash) {
  EXPECT_EQ(tr::body_of(resting(1920)).width, 344);
  EXPECT_EQ(tr::body_of(resting(1920)).height, 59);
  EXPECT_EQ(tr::body_of(resting(800)).width, 236);
  EXPECT_EQ(tr::body_of(resting(1920, Edge::left)).height, 344);
  Toss up = resting(1920);
  up.lift = 1;
  const auto blob = tr::body_of(up);
  EXPECT_EQ(blob.width, 62);
  EXPECT_EQ(blob.height, 62);
  EXPECT_EQ(blob.radius, 31);
  // Thrown fast while lifted: 1.5 along the motion, 1/1.5 across.
  up.velocity = {2600, 0};
  auto m = tr::body_transform(up);
  EXPECT_NEAR(m.xx, 1.5, 1e-12);
  EXPECT_NEAR(m.yy, 1 / 1.5, 1e-12);
  // Just landed at the bottom: 0.864 along the normal, 1.136 along the edge.
  Toss landed = resting(1920);
  landed.impact = 0.4;
  m = tr::body_transform(landed);
  EXPECT_NEAR(m.yy, 0.864, 1e-12);
  EXPECT_NEAR(m.xx, 1.136, 1e-12);
  EXPECT_NEAR(m.xy, 0, 1e-12);
}

TEST(TossRendererShapes, GooeyOutlineLiesOnTheRoundedBoxWithoutWobble) {
  const auto points = tr::gooey_outline(120, 60, 20, 0.7, 0);
  ASSERT_EQ(points.size(), 160u);
  for (const auto& p : points) {
    const double qx = std::abs(p.x) - 40, qy = std::abs(p.y) - 10;
    const double d = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - 20;
    EXPECT_NEAR(d, 0, 1e-9);
  }
  EXPECT_EQ(points.front(), (geometry::Point{-40, -30}));
  // With a wobble the points move along the normal, at most by the amplitude.
  const auto wobbly = tr::gooey_outline(120, 60, 20, 0.7, 3);
  double moved = 0;
  for (std::size_t i = 0; i < 160; ++i)
    moved = std::max(moved, std::hypot(wobbly[i].x - points[i].x, wobbly[i].y - points[i].y));
  EXPECT_GT(moved, 1);
  EXPECT_LE(moved, 3 + 1e-9);
}

TEST(TossRendererShapes, BarsFitTheBodyAndFollowTheirWave) {
  GlowFrame f = loud_frame(0.6);
  Toss rest = resting(1920);
  auto plans = tr::bar_plans(rest, f);
  for (const auto& p : plans) EXPECT_TRUE(p.drawn);
  Toss up = resting(1920);
  up.lift = 1;
  plans = tr::bar_plans(up, f);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(plans[std::size_t(i)].drawn, i >= 20 && i <= 27) << i;
  // Processing: the wave, whatever the microphone says.
  f.processing = 1;
  GlowFrame quiet = f;
  quiet.segments.fill(0);
  quiet.level = 0;
  const auto a = tr::bar_plans(rest, f), b = tr::bar_plans(rest, quiet);
  for (int i = 0; i < 48; ++i) EXPECT_DOUBLE_EQ(a[std::size_t(i)].half_height, b[std::size_t(i)].half_height);
}

TEST(TossRendererShapes, ClipStripsMergeStraightSides) {
  auto outline = tr::gooey_outline(344, 59, 18, 0, 0);
  for (auto& p : outline) p = {p.x + 960, p.y + 1040};
  const auto strips = tr::clip_strips(outline, 1);
  // The curved corners give a strip per row; the straight middle one strip.
  EXPECT_LT(strips.size(), 40u);
  EXPECT_GT(strips.size(), 10u);
  double covered = 0;
  for (const auto& s : strips) covered += s.height;
  EXPECT_NEAR(covered, 59, 2);
  EXPECT_EQ(tr::clip_strips(outline, 2).size() > strips.size(), true);
}

TEST_F(Painting, TheTossRendererDrawsThePanelHighlightAndMicrophone) {
  Toss rest = resting(800);
  rest.area.height = 600;
  rest.position = {400, 560};
  draw({800, 600}, 1, [&](Window& win) {
    tr::paint_panel(rest, loud_frame(), win);
    tr::paint_microphone(rest, win);
  });
  Painted p = count();
  // The body's shadow, 48 bar glows and the microphone's shadow.
  EXPECT_EQ(p.shadows, 1 + 48 + 1);
  EXPECT_GT(p.clips, 3);
  const QImage img = image();
  EXPECT_GT(img.pixelColor(400 - 100, 560 - 25).alpha(), 200);  // the body
  EXPECT_GT(img.pixelColor(400, 506).alpha(), 200);             // the microphone, 53.5 px inward
  // No highlight without a predicted edge, even with the highlight up.
  Toss up = rest;
  up.lift = 0.8;
  up.highlight = 1;
  draw({800, 600}, 1, [&](Window& win) { tr::paint_panel(up, loud_frame(), win); });
  const int without = count().quads;
  up.last_predicted_edge = Edge::right;
  draw({800, 600}, 1, [&](Window& win) { tr::paint_panel(up, loud_frame(), win); });
  p = count();
  EXPECT_EQ(p.quads, without + 1);
  EXPECT_FLOAT_EQ(p.all_quads.front().bounds.origin.x, 800 - 4 - 2);
  EXPECT_FLOAT_EQ(p.all_quads.front().bounds.size.height, 600 - 100 + 4);
  // Lifted beyond 0.78 the microphone is gone.
  draw({800, 600}, 1, [&](Window& win) { tr::paint_microphone(up, win); });
  EXPECT_TRUE(w->scene().primitives().empty());
  up.lift = 0.7;
  draw({800, 600}, 1, [&](Window& win) { tr::paint_microphone(up, win); });
  EXPECT_FALSE(w->scene().primitives().empty());
}

}  // namespace
}  // namespace tavrin::features::recording
