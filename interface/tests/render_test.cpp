#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyleHints>
#include <QThread>
#include <QThreadPool>
#include <QWheelEvent>
#include <QWindow>
#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include "interface/framework/layer_picture.h"
#include "interface/framework/painting_thread.h"
#include "interface/framework/platform_window.h"
#include "interface/framework/scene_raster.h"
#include "interface/framework/sprite_cache.h"
#include "interface/theme/theme.h"
#include "interface/ui/icon.h"
#include "interface/ui/typography.h"
#include "testing/interface_harness.h"

namespace tavrin {
namespace {

using namespace framework;
using ui::Face;
using ui::Typography;

// Dark pixels (text) inside a rectangle of the image.
int dark_pixels(const QImage& img, QRect r) {
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (qGray(img.pixel(x, y)) < 110) ++n;
  return n;
}

QRect rect_of(const Window& w, const std::string& id) {
  auto b = *w.bounds_of(id);
  return QRect(int(b.origin.x), int(b.origin.y), int(b.size.width), int(b.size.height));
}

TEST(Text, EmbeddedFacesResolveToTheirOwnFamilies) {
  testing::InterfaceHarness h;
  for (Face f : {Face::Inter, Face::NotoSerif, Face::NotoSansMono, Face::InstrumentSerif})
    EXPECT_EQ(h.app->text_system().resolved_family({ui::face_family(f), 400, FontStyle::Normal}),
              ui::face_family(f));
  EXPECT_EQ(h.app->text_system().resolved_family({"Instrument Serif", 400, FontStyle::Italic}),
            "Instrument Serif");
}

TEST(Text, PositionsAndIndicesRoundTrip) {
  testing::InterfaceHarness h;
  const std::string s = "héllo wörld, this wraps";
  auto t = h.app->text_system().shape(
      s, 16, 20,
      {TextRun{
          s.size(), {"Noto Sans Mono", 400, FontStyle::Normal}, black(), std::nullopt, std::nullopt, false}},
      80.f);
  ASSERT_GE(t->lines().size(), 2u);
  EXPECT_EQ(t->size().height, 20.f * t->lines().size());
  // A monospaced face: every character is equally wide.
  float step = t->position_for_index(1).x - t->position_for_index(0).x;
  EXPECT_GT(step, 5);
  EXPECT_NEAR(t->position_for_index(3).x, 2 * step, 0.5);  // "é" is two bytes
  for (std::size_t i : {0u, 1u, 3u, 5u, 7u}) {
    Point p = t->position_for_index(i);
    EXPECT_EQ(t->closest_index_for_position({p.x + 1, p.y + 5}), i) << i;
  }
  const auto& second = t->lines()[1];
  EXPECT_EQ(t->position_for_index(second.start).y, 20);
  EXPECT_EQ(t->closest_index_for_position({0, 25}), second.start);
  EXPECT_FALSE(t->glyphs().empty());
  auto mask = h.app->text_system().rasterize_glyph(t->glyphs()[0], 2);
  ASSERT_TRUE(mask);
  EXPECT_GT(mask->width, 0);
  int lit = 0;
  for (auto a : mask->alpha) lit += a > 128;
  EXPECT_GT(lit, 5);
}

TEST(Text, NoWrapAndTruncation) {
  testing::InterfaceHarness h;
  auto& w = h.open({120, 200}, [](Window&, App&) -> AnyElement {
    const std::string long_text = "a rather long line of words that does not fit";
    return div()
        .flex_col()
        .items_start()
        .child(div().id("wrap").w(px(120)).child(text(long_text)))
        .child(div().id("nowrap").whitespace_nowrap().child(text(long_text)))
        .child(div().id("cut").w(px(120)).truncate().child(text(long_text)));
  });
  EXPECT_GT(w.bounds_of("root/s:wrap")->size.height, 30);
  EXPECT_GT(w.bounds_of("root/s:nowrap")->size.width, 120);
  EXPECT_LT(w.bounds_of("root/s:cut")->size.height, 30);
}

TEST(Text, ClampedTextEndsAtTheLastWordThatFitsWithAnEllipsis) {
  testing::InterfaceHarness h;
  const auto& system = h.app->text_system();
  const std::string words =
      "The speech service did not answer in time so your audio was kept and you can retry this dictation "
      "from its transcription whenever the connection is back without speaking again";
  const std::vector<TextRun> runs = {TextRun{words.size(), Font{"Inter", 500}, white()}};
  const std::string_view ellipsis = "\u2026";
  struct Case {
    float width;
    std::size_t lines;
  };
  for (const Case c : {Case{180, 4}, Case{120, 2}, Case{260, 3}}) {
    auto whole = system.shape(words, 12, 15, runs, c.width);
    ASSERT_GT(whole->lines().size(), c.lines) << c.width;
    auto cut = system.shape_clamped(words, 12, 15, runs, c.width, c.lines);
    const std::string& shown = cut->text();
    EXPECT_EQ(cut->lines().size(), c.lines) << shown;
    ASSERT_TRUE(shown.ends_with(ellipsis)) << shown;
    const std::string kept = shown.substr(0, shown.size() - ellipsis.size());
    // A prefix of the words that stops at the end of a word.
    ASSERT_TRUE(words.starts_with(kept)) << shown;
    ASSERT_LT(kept.size(), words.size());
    EXPECT_EQ(words[kept.size()], ' ') << shown;
    EXPECT_NE(kept.back(), ' ') << shown;
    // The next word would not have fitted.
    const std::size_t next = words.find(' ', kept.size() + 1);
    const std::string longer = words.substr(0, next) + std::string(ellipsis);
    const std::vector<TextRun> longer_runs = {TextRun{longer.size(), Font{"Inter", 500}, white()}};
    EXPECT_GT(system.shape(longer, 12, 15, longer_runs, c.width)->lines().size(), c.lines) << longer;
  }
  // Text within the limit is shown whole.
  auto short_text =
      system.shape_clamped("Two words", 12, 15, {TextRun{9, Font{"Inter", 500}, white()}}, 180, 4);
  EXPECT_EQ(short_text->text(), "Two words");
  // A text element with the clamp lays out exactly that many lines.
  auto& w = h.open({200, 300}, [&](Window&, App&) -> AnyElement {
    return div().child(Typography::typeface(div(), Face::Inter, 12, 500)
                           .id("clamped")
                           .w(px(180))
                           .line_height(px(15))
                           .line_clamp(4)
                           .child(text(words)));
  });
  EXPECT_FLOAT_EQ(w.bounds_of("root/s:clamped")->size.height, 4 * 15);
}

TEST(Render, FourFacesAndAnIconInAnOffscreenWindow) {
  testing::InterfaceHarness h;
  h.app->set_global(theme::Theme::for_appearance(false));
  const Hsla red = rgb(0xD01010);
  auto row = [](const char* id, Face f, const char* words) {
    return Typography::typeface(div().id(id).text_color(black()), f, 28, 400).child(text(words));
  };
  WindowOptions o;
  o.bounds = {{0, 0}, {420, 260}};
  o.title = "faces";
  auto& w = h.app->open_window(o, [&](Window&, App& app) -> AnyElement {
    auto& theme = theme::ActiveTheme::theme(app);
    return div()
        .size_full()
        .bg(theme.colors.background)
        .flex_col()
        .p(px(10))
        .gap(px(4))
        .items_start()
        .child(row("inter", Face::Inter, "Inter Hamburg"))
        .child(row("serif", Face::NotoSerif, "Noto Serif"))
        .child(row("mono", Face::NotoSansMono, "Mono 0123"))
        .child(Typography::typeface(div().id("display").text_color(black()).italic(), Face::InstrumentSerif,
                                    28, 400)
                   .child(text("Instrument")))
        .child(div()
                   .id("icon")
                   .role(Role::Button)
                   .label("Close")
                   .child(ui::icon::Icon{40, red, ui::icon::IconName::X}.render()));
  });
  w.draw();
  QWindow* qw = w.platform()->qwindow();
  h.app->run_until_idle();
  ASSERT_TRUE(qw->isExposed());
  QImage shot = qw->screen()->grabWindow(qw->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shot.size(), QSize(420, 260));
  const std::string png = std::string(TAVRIN_BINARY_DIR) + "/interface/render_test_faces.png";
  ASSERT_TRUE(shot.save(QString::fromStdString(png)));

  // Background from the light palette in a corner.
  QColor bg = shot.pixelColor(415, 5);
  EXPECT_EQ(bg, QColor(0xF5, 0xF2, 0xED));
  // Each face's line holds text, and the faces differ in width.
  std::vector<int> widths;
  for (const char* id : {"inter", "serif", "mono", "display"}) {
    QRect r = rect_of(w, std::string("root/s:") + id);
    EXPECT_GT(dark_pixels(shot, r), 60) << id;
    // Nothing is drawn beyond the element's own bounds.
    QRect beyond(r.right() + 4, r.top(), 30, r.height());
    EXPECT_EQ(dark_pixels(shot, beyond), 0)
        << id << " " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    widths.push_back(r.width());
  }
  std::sort(widths.begin(), widths.end());
  EXPECT_EQ(std::unique(widths.begin(), widths.end()), widths.end());
  // The icon: 46 px box, its X strokes in red through the centre, clear at the edges' middle.
  QRect icon = rect_of(w, "root/s:icon");
  EXPECT_EQ(icon.width(), 46);
  QColor centre = shot.pixelColor(icon.center());
  EXPECT_GT(centre.red(), 150);
  EXPECT_LT(centre.green(), 90);
  EXPECT_EQ(shot.pixelColor(icon.left() + 23, icon.top() + 2), bg);

  // The accessible tree of the window holds the drawn texts and names the button.
  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(qw);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->childCount(), 5);
  const char* texts[] = {"Inter Hamburg", "Noto Serif", "Mono 0123", "Instrument"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(root->child(i)->role(), QAccessible::StaticText) << i;
    EXPECT_EQ(root->child(i)->text(QAccessible::Name), texts[i]);
  }
  EXPECT_EQ(root->child(4)->role(), QAccessible::Button);
  EXPECT_EQ(root->child(4)->text(QAccessible::Name), "Close");
}

TEST(Render, ClippingOpacityAndBorders) {
  testing::InterfaceHarness h;
  auto& w = h.open({100, 100}, [](Window&, App&) -> AnyElement {
    return div()
        .size_full()
        .bg(white())
        .child(div()
                   .absolute()
                   .left(px(10))
                   .top(px(10))
                   .size(px(40))
                   .overflow_hidden()
                   .border(4)
                   .border_color(rgb(0x0000FF))
                   .child(div().size(px(200)).bg(rgb(0xFF0000))))
        .child(div().absolute().left(px(60)).top(px(60)).size(px(30)).bg(black()).opacity(0.5f));
  });
  QImage img = w.render_to_image()->image();
  EXPECT_EQ(img.pixelColor(30, 30), QColor(0xFF, 0, 0));        // inside the clip
  EXPECT_EQ(img.pixelColor(55, 30), QColor(0xFF, 0xFF, 0xFF));  // clipped away
  EXPECT_EQ(img.pixelColor(30, 11), QColor(0, 0, 0xFF));        // the border, outside the child
  QColor half = img.pixelColor(75, 75);
  EXPECT_NEAR(half.red(), 128, 2);
}

TEST(Render, PathsGradientsAndShadows) {
  testing::InterfaceHarness h;
  auto& w = h.open({120, 120}, [](Window&, App&) -> AnyElement {
    return div()
        .size_full()
        .bg(white())
        .child(div().absolute().left(px(10)).top(px(10)).w(px(100)).h(px(20)).bg(
            Fill::linear_gradient(90, {rgb(0x000000), 0}, {rgb(0xFFFFFF), 1})))
        .child(div().absolute().left(px(40)).top(px(50)).size(px(20)).bg(white()).shadow(
            {BoxShadow{black(), {0, 0}, 0, 6}}))
        .child(
            canvas(nullptr, [](Bounds, Window& win, App&) {
              Path tri;
              tri.move_to({80, 80}).line_to({110, 80}).line_to({95, 110}).close();
              win.paint(PathPrim{tri, Fill::solid(rgb(0x00FF00)), 0, {}});
              Path curve;
              curve.move_to({10, 100}).cubic_to({20, 80}, {30, 120}, {40, 100});
              win.paint(PathPrim{curve, std::nullopt, 3, rgb(0x0000FF)});
            }).style([](Style& s) { s.position = Position::Absolute, s.inset = Edges<Length>::all(px(0)); }));
  });
  QImage img = w.render_to_image()->image();
  // Dark on the left of the gradient, light on the right.
  EXPECT_LT(qGray(img.pixel(12, 20)), 20);
  EXPECT_GT(qGray(img.pixel(108, 20)), 235);
  EXPECT_NEAR(qGray(img.pixel(60, 20)), 128, 20);
  // The spread shadow around the white box, the box itself white.
  EXPECT_LT(qGray(img.pixel(37, 60)), 40);
  EXPECT_EQ(img.pixelColor(50, 60), QColor(Qt::white));
  EXPECT_EQ(img.pixelColor(25, 60), QColor(Qt::white));
  // The filled triangle and the stroked curve.
  EXPECT_EQ(img.pixelColor(95, 88), QColor(0, 0xFF, 0));
  EXPECT_EQ(img.pixelColor(80, 105), QColor(Qt::white));
  QColor stroke = img.pixelColor(10, 100);
  EXPECT_GT(stroke.blue(), 150);
  EXPECT_LT(stroke.red(), 120);
}

// A capsule's shadow is one round shadow stretched and tinted: it matches
// the shadow of a box whose corners are a hair smaller, blurred whole, in
// both directions, at both scales and at a quarter-pixel offset.
TEST(Render, CapsuleShadowsMatchTheirBlurredBoxes) {
  testing::InterfaceHarness h;
  // Boxes narrower than the blur have inner layers turned inside out: those
  // are compared only beside the box, where they show.
  struct Case {
    Bounds box;
    float scale;
    bool outside_only;
  } cases[] = {{{{20, 10}, {8, 40}}, 1, false},  {{{20.25f, 10.3f}, {8, 40}}, 2, false},
               {{{10, 20}, {50, 10}}, 1, false}, {{{10.6f, 20.5f}, {50, 10}}, 2, false},
               {{{20, 10}, {10, 10}}, 2, false}, {{{20.25f, 10.6f}, {4, 40}}, 2, true},
               {{{10.3f, 20}, {50, 3}}, 1, true}};
  for (const auto& c : cases) {
    auto shadows = [&](float shrink) {
      const float r = std::min(c.box.size.width, c.box.size.height) / 2 - shrink;
      auto& w = h.open(
          {80, 60},
          [&, r](Window&, App&) -> AnyElement {
            return canvas(nullptr,
                          [&, r](Bounds, Window& win, App&) {
                            win.paint(ShadowPrim{c.box, Corners::all(r),
                                                 BoxShadow{rgb(0x3080C0).opacity(0.6f), {0, 0}, 7, 0}});
                          })
                .style(
                    [](Style& s) { s.position = Position::Absolute, s.inset = Edges<Length>::all(px(0)); });
          },
          false, c.scale);
      QImage img = w.render_to_image()->image();
      h.app->close_window(w);
      return img;
    };
    const QImage capsule = shadows(0), box = shadows(0.02f);
    ASSERT_EQ(capsule.size(), box.size());
    // Premultiplied channels: straight colour is noise where alpha is faint.
    const QImage pa = capsule.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 pb = box.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int worst = 0;
    for (int y = 0; y < box.height(); ++y)
      for (int x = 0; x < box.width(); ++x) {
        if (c.outside_only && QRectF(qreal(c.box.origin.x), qreal(c.box.origin.y), qreal(c.box.size.width),
                                     qreal(c.box.size.height))
                                  .contains((x + 0.5) / c.scale, (y + 0.5) / c.scale))
          continue;
        const QRgb a = pa.pixel(x, y), b = pb.pixel(x, y);
        worst = std::max({worst, std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                          std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
      }
    EXPECT_LE(worst, 6) << c.box.origin.x << " " << c.scale;
    // The shadow's middle is its colour at nearly its alpha; far outside nothing.
    const Point mid = c.box.center();
    const QColor m = capsule.pixelColor(int(mid.x * c.scale), int(mid.y * c.scale));
    EXPECT_GT(m.alpha(), 90);
    EXPECT_NEAR(m.blue(), 0xC0, 3);
    EXPECT_NEAR(m.red(), 0x30, 3);
    EXPECT_EQ(capsule.pixelColor(int(75 * c.scale), int(55 * c.scale)).alpha(), 0);
  }
}

// Rounded boxes and shadows are drawn from sprites of their ends with the
// middle repeated, and axis gradients straight into the image: each must
// look like the same primitive painted directly, which a mirroring
// transform forces (the mirror of a mirrored box is the box). Sprites sit
// on quarter pixels, so an edge may move by an eighth of a pixel.
TEST(Render, SpriteDrawnShapesMatchTheirDirectPaint) {
  testing::InterfaceHarness h;
  constexpr Size kCanvas{200, 120};
  const auto ink = [](std::uint32_t hex, float a) { return rgb(hex).opacity(a); };
  struct Case {
    const char* name;
    Primitive prim;
    float scale;
    int tolerance;  // worst channel, premultiplied
  };
  const auto quad = [](Bounds b, Fill f, Corners c) {
    QuadPrim q;
    q.bounds = b;
    q.background = std::move(f);
    q.corner_radii = c;
    return Primitive(q);
  };
  const auto shadow = [](Bounds b, float r, Hsla c, Point offset, float blur) {
    return Primitive(ShadowPrim{b, Corners::all(r), BoxShadow{c, offset, blur, 0}});
  };
  const Fill down = Fill::linear_gradient(180, {ink(0x80FF40, 0.9f), 0}, {ink(0x2040FF, 0.3f), 1});
  const Fill right = Fill::linear_gradient(90, {ink(0xFF8000, 1), 0}, {ink(0x0080FF, 0.5f), 1});
  const Case cases[] = {
      {"bar, top corners",
       quad({{20.3f, 10.6f}, {3.1f, 40.2f}}, Fill::solid(ink(0xC0E090, 0.9f)), {1.55f, 1.55f, 0, 0}), 1, 40},
      {"bar at scale 2",
       quad({{20.3f, 10.6f}, {3.1f, 40.2f}}, Fill::solid(ink(0xC0E090, 0.9f)), {1.55f, 1.55f, 0, 0}), 2, 40},
      {"panel", quad({{12.4f, 30.2f}, {170, 59}}, Fill::solid(ink(0x0C0C09, 0.92f)), Corners::all(18)), 2,
       40},
      {"capsule across",
       quad({{15, 50.25f}, {160, 7.5f}}, Fill::solid(ink(0x3060A0, 1)), Corners::all(3.75f)), 1, 40},
      {"gradient down, bottom corners", quad({{40.6f, 20.1f}, {4.2f, 30}}, down, {0, 0, 2.1f, 2.1f}), 2, 40},
      {"gradient across, all corners", quad({{10.2f, 40.7f}, {150, 24}}, right, Corners::all(8)), 1, 40},
      {"square gradient off the pixel grid", quad({{30.3f, 20.6f}, {3.2f, 2.9f}}, down, {}), 2, 40},
      {"square gradient on whole pixels", quad({{30, 20}, {60, 50}}, down, {}), 1, 2},
      {"square gradient across, scale 2", quad({{30, 20.5f}, {60.5f, 50}}, right, {}), 2, 2},
      {"panel shadow", shadow({{40.3f, 30.7f}, {120, 40}}, 18, ink(0x000000, 0.45f), {0, 8}, 16), 1, 8},
      {"lifted shadow at scale 2", shadow({{70.6f, 20.2f}, {62, 62}}, 31, ink(0x000000, 0.45f), {0, 8}, 16),
       2, 8},
      {"bar glow", shadow({{50.2f, 30.4f}, {3.1f, 44}}, 1.55f, ink(0x90E060, 0.6f), {0, 0}, 7), 2, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Mirrored about the canvas's centre: the box, its corners and its
    // gradient all turned half round, so that it lands where it was.
    Primitive mirrored = c.prim;
    const auto turn = [&](Bounds b) {
      return Bounds{{kCanvas.width - b.right(), kCanvas.height - b.bottom()}, b.size};
    };
    const auto turn_corners = [](Corners k) {
      return Corners{k.bottom_right, k.bottom_left, k.top_left, k.top_right};
    };
    if (auto* q = std::get_if<QuadPrim>(&mirrored)) {
      q->bounds = turn(q->bounds);
      q->corner_radii = turn_corners(q->corner_radii);
      if (q->background->angle) *q->background->angle += 180;
    } else if (auto* sh = std::get_if<ShadowPrim>(&mirrored)) {
      sh->bounds = turn(sh->bounds);
      sh->shadow.offset = {-sh->shadow.offset.x, -sh->shadow.offset.y};
    }
    auto draw = [&](bool direct) {
      Scene scene;
      if (direct) scene.push(PushTransform{{-1, 0, 0, -1, kCanvas.width, kCanvas.height}});
      scene.push(direct ? mirrored : c.prim);
      if (direct) scene.push(PopTransform{});
      QImage image(int(kCanvas.width * c.scale), int(kCanvas.height * c.scale),
                   QImage::Format_ARGB32_Premultiplied);
      // Boxes over a backdrop, so that source-over is seen, not a copy.
      // Shadows over nothing: their layers, each rounded to 8 bits, drift
      // over a backdrop where one sprite of them does not.
      if (std::holds_alternative<ShadowPrim>(c.prim))
        image.fill(Qt::transparent);
      else
        image.fill(QColor(0x40, 0x30, 0x20, 0x80));
      QPainter painter(&image);
      scene.draw(painter, c.scale);
      painter.end();
      return image;
    };
    const QImage sprite = draw(false), painted = draw(true);
    const QRgb backdrop = draw(false).pixel(0, 0);
    int worst = 0;
    long ink_sprite = 0, ink_painted = 0;
    for (int y = 0; y < sprite.height(); ++y)
      for (int x = 0; x < sprite.width(); ++x) {
        const QRgb a = sprite.pixel(x, y), b = painted.pixel(x, y);
        worst = std::max({worst, std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                          std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        ink_sprite += qAlpha(a) - qAlpha(backdrop);
        ink_painted += qAlpha(b) - qAlpha(backdrop);
      }
    EXPECT_LE(worst, c.tolerance);
    // An eighth of a pixel along the whole outline at full ink, at most.
    const Bounds box = std::holds_alternative<QuadPrim>(c.prim) ? std::get<QuadPrim>(c.prim).bounds
                                                                : std::get<ShadowPrim>(c.prim).bounds;
    const double outline = 2 * (box.size.width + box.size.height) * c.scale;
    EXPECT_NEAR(double(ink_sprite), double(ink_painted), 0.125 * outline * 255 + 64);
    EXPECT_GT(ink_painted, 0);
  }
}

// An image drawn again and again through one stretching transform, each
// time clipped to one line (a shape's glow strip by strip), is transformed
// once and laid down from there: it must match the image drawn once
// through the lines' union, at either scale and between pixels.
TEST(Render, AStretchedImageDrawnLineByLineMatchesItDrawnWhole) {
  testing::InterfaceHarness h;
  auto mask = std::make_unique<QImage>(64, 64, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const double d = std::hypot(x - 31.5, y - 31.5) / 32;
      const int a = int(std::clamp(1 - d, 0.0, 1.0) * 200);
      mask->setPixel(x, y, qRgba(a * 3 / 4, a / 2, a / 4, a));
    }
  const auto image = std::make_shared<RenderImage>(std::move(mask));
  for (const float scale : {1.f, 2.f}) {
    SCOPED_TRACE(scale);
    const Bounds box{{20.3f, 10.6f}, {64, 64}};
    // Squashed across, stretched along, and turned a little.
    const auto turn = TransformationMatrix{1.3f, 0.2f, -0.15f, 0.6f, 0, 0}.about({52.3f, 42.6f});
    const float top = 20.2f, bottom = 61.7f;
    auto draw = [&](bool by_lines) {
      Scene scene;
      const float line = 1 / scale;
      if (by_lines) {
        for (float y = std::floor(top * scale) / scale; y < bottom; y += line) {
          scene.push(PushClip{{{25.4f, y + 0.01f / scale}, {60, line - 0.02f / scale}}, {}});
          scene.push(PushTransform{turn});
          scene.push(ImagePrim{image, box, std::nullopt, {}});
          scene.push(PopTransform{});
          scene.push(PopClip{});
        }
      } else {
        scene.push(PushClip{{{25.4f, std::floor(top * scale) / scale}, {60, bottom - top + 1}}, {}});
        scene.push(PushTransform{turn});
        scene.push(ImagePrim{image, box, std::nullopt, {}});
        scene.push(PopTransform{});
        scene.push(PopClip{});
      }
      QImage out(int(120 * scale), int(90 * scale), QImage::Format_ARGB32_Premultiplied);
      out.fill(QColor(0x20, 0x30, 0x40, 0x80));
      QPainter painter(&out);
      scene.draw(painter, scale);
      painter.end();
      return out;
    };
    // Drawn whole first: once is not enough to be transformed ahead.
    const QImage whole = draw(false), lines = draw(true);
    int worst = 0;
    long changed = 0;
    const QRgb backdrop = lines.pixel(0, 0);
    for (int y = int(top * scale); y < int(bottom * scale) - 1; ++y)
      for (int x = 0; x < lines.width(); ++x) {
        const QRgb a = lines.pixel(x, y), b = whole.pixel(x, y);
        worst = std::max({worst, std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                          std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        changed += b != backdrop;
      }
    EXPECT_LE(worst, 2);
    EXPECT_GT(changed, 1000);
  }
}

// A shape larger than the device it is drawn into is made only where it
// lies on the device: what the device shows, at first sight and once kept,
// equals the same part of it drawn into a device that holds it whole.
TEST(Render, AShapeLargerThanItsDeviceDrawsAsPartOfTheWhole) {
  testing::InterfaceHarness h;
  const Fill down = Fill::linear_gradient(180, {rgb(0x80FF40).opacity(0.9f), 0}, {rgb(0x2040FF), 1});
  QuadPrim card;
  card.bounds = {{10.25f, 10.5f}, {900, 1400}};
  card.background = down;
  card.corner_radii = Corners::all(24);
  const Primitive shapes[] = {Primitive(card),
                              Primitive(ShadowPrim{card.bounds, Corners::all(24),
                                                   BoxShadow{rgb(0x000000).opacity(0.45f), {0, 8}, 32, 0}})};
  // The small device sees the middle of the shape, away from its corners
  // on every side; the large one holds the whole shape.
  const QPoint seen_at(300, 600);
  const QSize small(320, 240), large(960, 1480);
  for (const auto& shape : shapes) {
    auto draw = [&](QSize size, QPoint origin) {
      Scene scene;
      scene.push(PushTransform{{1, 0, 0, 1, -float(origin.x()), -float(origin.y())}});
      scene.push(shape);
      scene.push(PopTransform{});
      QImage image(size, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      QPainter painter(&image);
      scene.draw(painter, 1);
      painter.end();
      return image;
    };
    const QImage whole = draw(large, {0, 0}).copy(QRect(seen_at, small));
    // Drawn three times: coloured afresh, then kept, then from the kept image.
    for (int pass = 0; pass < 3; ++pass) {
      SCOPED_TRACE(pass);
      const QImage part = draw(small, seen_at);
      long differing = 0;
      for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x) differing += part.pixel(x, y) != whole.pixel(x, y);
      EXPECT_EQ(differing, 0);
      EXPECT_NE(part.pixel(small.width() / 2, small.height() / 2), 0u);
    }
  }
}

// A box's shadows are not laid where the opaque box paints over them: the
// pixels are those of the shadows laid whole (a clip between them and the
// box keeps them whole), also once their images are kept from frame to
// frame, of a box tall enough that only the sides of its middle are made.
TEST(Render, ShadowsUnderAnOpaqueBoxPaintAsIfLaidWhole) {
  testing::InterfaceHarness h;
  struct Case {
    const char* name;
    Bounds box;
    Corners radii;
    std::vector<BoxShadow> shadows;
    Hsla background;
    float scale;
  };
  const Case cases[] = {
      {"card",
       {{20.25f, 30.5f}, {300, 220}},
       Corners::all(16),
       {BoxShadow{rgb(0x000000).opacity(0.2f), {0, 8}, 18, 0}},
       rgb(0xFAFAF7),
       1},
      {"two shadows at scale 2",
       {{12, 14}, {180, 120}},
       Corners::all(10),
       {BoxShadow{rgb(0x000000).opacity(0.3f), {0, 2}, 6, 0},
        BoxShadow{rgb(0x102040).opacity(0.15f), {4, 12}, 24, 2}},
       rgb(0x2A2C31),
       2},
      {"square box",
       {{40, 40}, {200, 100}},
       Corners{},
       {BoxShadow{rgb(0x000000).opacity(0.5f), {0, 0}, 12, 0}},
       rgb(0xFFFFFF),
       1},
      {"tall card at scale 2",
       {{30.5f, 20.25f}, {330, 250}},
       Corners::all(14),
       {BoxShadow{rgb(0x000000).opacity(0.25f), {0, 6}, 20, 0}},
       rgb(0xFFFFFF),
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto draw = [&](bool apart) {
      Scene scene;
      for (const auto& shadow : c.shadows) scene.push(ShadowPrim{c.box, c.radii, shadow});
      if (apart) {
        scene.push(PushClip{{{0, 0}, {400, 300}}, {}});
        scene.push(PopClip{});
      }
      scene.push(QuadPrim{c.box, Fill::solid(c.background), c.radii, {}, {}});
      QImage image(int(400 * c.scale), int(300 * c.scale), QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::white);
      QPainter painter(&image);
      scene.draw(painter, c.scale);
      painter.end();
      return image;
    };
    const QImage whole = draw(true);
    // Made afresh, seen again, then laid from what was kept.
    for (int frame = 0; frame < 3; ++frame) {
      const QImage left_out = draw(false);
      long differing = 0;
      for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x) differing += whole.pixel(x, y) != left_out.pixel(x, y);
      EXPECT_EQ(differing, 0) << "frame " << frame;
    }
    // The shadow shows around the box.
    const QPoint below(int((c.box.center().x) * c.scale), int((c.box.bottom() + 3) * c.scale));
    EXPECT_NE(whole.pixel(below), qRgb(255, 255, 255));
  }
}

// With a limit on their bytes, the oldest sprites go until the rest fit;
// the newest stays even when it alone is over.
TEST(SpriteCaches, KeepWithinALimitOfBytes) {
  SpriteCache<int, std::string> cache(
      8, [](const std::string& s) { return s.size(); }, 10);
  struct Step {
    int key;
    std::size_t length;
    std::vector<int> held;
  } steps[] = {
      {1, 4, {1}},       {2, 4, {1, 2}}, {3, 4, {2, 3}}, {2, 4, {2, 3}},
      {4, 2, {2, 3, 4}}, {5, 12, {5}},   {6, 1, {6}},
  };
  for (const auto& step : steps) {
    cache.get(step.key, [&] { return std::string(step.length, 'x'); });
    for (int key = 1; key <= 6; ++key) {
      const bool wanted = std::find(step.held.begin(), step.held.end(), key) != step.held.end();
      EXPECT_EQ(cache.holds(key), wanted) << "after " << step.key << ", key " << key;
    }
  }
}

// The sprite cache keeps what was used last and draws each key once.
TEST(SpriteCaches, KeepTheMostRecentlyUsed) {
  SpriteCache<int, std::string> cache(3);
  int drawn = 0;
  auto get = [&](int key) { return cache.get(key, [&] { return ++drawn, std::to_string(key); }); };
  struct Step {
    int key;
    int drawn_after;
  } steps[] = {{1, 1}, {2, 2}, {3, 3}, {1, 3}, {4, 4}, {2, 5}, {1, 5}, {3, 6}};
  // 4 pushes out 2 (1 was used after it); 2 then pushes out 3; 3 pushes out 4.
  for (const auto& step : steps) {
    EXPECT_EQ(get(step.key), std::to_string(step.key));
    EXPECT_EQ(drawn, step.drawn_after) << step.key;
    EXPECT_LE(cache.size(), 3u);
  }
  EXPECT_TRUE(cache.holds(1) && cache.holds(2) && cache.holds(3));
  EXPECT_FALSE(cache.holds(4));
}

// Sprites last used before a stamp go, however recently they were made;
// those used since stay, with the cache's bytes counted down.
TEST(SpriteCaches, LetGoOfThoseUnusedSinceAStamp) {
  SpriteCache<int, std::string> cache(
      8, [](const std::string& s) { return s.size(); }, 80);
  auto get = [&](int key, std::uint64_t at) {
    cache.get(
        key, [&] { return std::string(10, 'x'); }, at);
  };
  get(1, 100);
  get(2, 200);
  get(3, 300);
  get(1, 400);  // used again later than 2 and 3
  cache.drop_used_before(301);
  EXPECT_TRUE(cache.holds(1));
  EXPECT_FALSE(cache.holds(2));
  EXPECT_FALSE(cache.holds(3));
  // What went no longer counts against the limit: seven more fit beside 1.
  for (int key = 10; key < 17; ++key) get(key, 500);
  EXPECT_TRUE(cache.holds(1));
  EXPECT_EQ(cache.size(), 8u);
  cache.drop_used_before(1000);
  EXPECT_EQ(cache.size(), 0u);
}

// Scenes are painted on one thread of Qt's pool, the same every time and
// never on two callers' behalf at once; a nested call runs in place, a
// throw reaches the caller, and the thread serves on after it.
TEST(PaintingThread, PaintsOnOnePoolThreadInTurns) {
  testing::InterfaceHarness h;
  std::set<QThread*> painted_on;
  for (int i = 0; i < 3; ++i) on_painting_thread([&] { painted_on.insert(QThread::currentThread()); });
  ASSERT_EQ(painted_on.size(), 1u);
  QThread* painter = *painted_on.begin();
  EXPECT_NE(painter, QThread::currentThread());
  EXPECT_TRUE(QThreadPool::globalInstance()->contains(painter));

  QThread* nested = nullptr;
  on_painting_thread([&] { on_painting_thread([&] { nested = QThread::currentThread(); }); });
  EXPECT_EQ(nested, painter);

  EXPECT_THROW(on_painting_thread([] { throw std::runtime_error("no device"); }), std::runtime_error);
  QThread* after = nullptr;
  on_painting_thread([&] { after = QThread::currentThread(); });
  EXPECT_EQ(after, painter);

  std::atomic<int> inside{0}, most{0}, calls{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        on_painting_thread([&] {
          const int now = ++inside;
          most = std::max(most.load(), now);
          std::this_thread::sleep_for(std::chrono::microseconds(20));
          --inside;
          ++calls;
        });
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(calls.load(), 200);
  EXPECT_EQ(most.load(), 1);

  // While a PaintingHere lives (nested too), in place on the caller; after
  // the outer one goes, on the painter again.
  QThread* here = nullptr;
  {
    PaintingHere outer;
    { PaintingHere inner; }
    on_painting_thread([&] { here = QThread::currentThread(); });
  }
  EXPECT_EQ(here, QThread::currentThread());
  on_painting_thread([&] { after = QThread::currentThread(); });
  EXPECT_EQ(after, painter);
}

// Drawing into a kept image clears only what the former frame and this one
// touch, through transforms; unknown contents are cleared whole.
TEST(Render, DrawingIntoAKeptImageClearsWhatFramesTouched) {
  testing::InterfaceHarness h;
  auto box = [](Bounds b, bool turned) {
    Scene s;
    QuadPrim q;
    q.bounds = b;
    q.background = Fill::solid(rgb(0xFF0000));
    if (turned) s.push(PushTransform{TransformationMatrix::translation({100, 0})});
    s.push(q);
    if (turned) s.push(PopTransform{});
    return s;
  };
  QImage image(400, 200, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::blue);
  std::optional<DeviceRect> drawn;
  draw_into(box({{10, 10}, {20, 20}}, false), image, 2, drawn);
  EXPECT_EQ(image.pixelColor(390, 190).alpha(), 0);  // unknown: all cleared
  EXPECT_EQ(image.pixelColor(40, 40), QColor(Qt::red));
  ASSERT_TRUE(drawn);
  EXPECT_LE(drawn->width, 44);
  // A pixel outside both frames keeps its value; the old box is gone, the moved one drawn.
  image.setPixelColor(390, 190, Qt::green);
  draw_into(box({{10, 50}, {20, 20}}, true), image, 2, drawn);
  EXPECT_EQ(image.pixelColor(390, 190), QColor(Qt::green));
  EXPECT_EQ(image.pixelColor(40, 40).alpha(), 0);
  EXPECT_EQ(image.pixelColor(240, 120), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(40, 120).alpha(), 0);
  draw_into(box({{10, 10}, {20, 20}}, false), image, 2, drawn);
  EXPECT_EQ(image.pixelColor(240, 120).alpha(), 0);
  EXPECT_EQ(image.pixelColor(40, 40), QColor(Qt::red));
  // An empty scene clears what was drawn.
  draw_into(Scene(), image, 2, drawn);
  EXPECT_EQ(image.pixelColor(40, 40).alpha(), 0);
  EXPECT_EQ(image.pixelColor(390, 190), QColor(Qt::green));
}

TEST(Render, TheScaleFactorMapsLogicalToDevicePixels) {
  testing::InterfaceHarness h;
  WindowOptions o;
  o.bounds = {{0, 0}, {50, 40}};
  o.headless = true;
  o.scale_factor = 2;
  auto& w = h.app->open_window(o, [](Window&, App&) -> AnyElement {
    return div().size_full().bg(white()).child(
        div().id("box").ml(px(10)).mt(px(10)).size(px(10)).bg(black()));
  });
  w.draw();
  EXPECT_EQ(w.bounds_of("root/s:box")->origin.x, 10);  // layout stays logical
  QImage img = w.render_to_image()->image();
  ASSERT_EQ(img.size(), QSize(100, 80));
  EXPECT_EQ(img.pixelColor(21, 21), QColor(Qt::black));
  EXPECT_EQ(img.pixelColor(39, 39), QColor(Qt::black));
  EXPECT_EQ(img.pixelColor(41, 30), QColor(Qt::white));
  EXPECT_EQ(img.pixelColor(15, 15), QColor(Qt::white));
}

// Small round quads are copied from filled sprites: they must look like the
// circle they stand for, wherever they sit between pixels and at either scale.
TEST(Render, SmallRoundQuadsMatchTheirCircles) {
  struct Case {
    float diameter, x, y, scale;
  };
  const Case cases[] = {{1.5f, 10.3f, 10.8f, 1}, {4, 20.5f, 10.25f, 1}, {7.3f, 30.9f, 12.6f, 1},
                        {12, 40.1f, 8.4f, 1},    {24, 60, 4.7f, 1},     {3.3f, 10.6f, 10.1f, 2},
                        {9.7f, 30.2f, 8.9f, 2},  {30, 10, 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.diameter << " at " << c.x << "," << c.y << " x" << c.scale);
    testing::InterfaceHarness h;
    WindowOptions o;
    o.bounds = {{0, 0}, {100, 40}};
    o.headless = true;
    o.scale_factor = c.scale;
    Hsla ink = rgb(0x2040A0);
    ink.a = 0xC0 / 255.f;
    auto& w = h.app->open_window(o, [c, ink](Window&, App&) -> AnyElement {
      return div().size_full().bg(white()).child(
          canvas(nullptr, [c, ink](Bounds, Window& win, App&) {
            win.paint_quad({{{c.x, c.y}, {c.diameter, c.diameter}},
                            Fill::solid(ink),
                            Corners::all(c.diameter / 2),
                            {},
                            {}});
          }).style([](Style& s) { s.position = Position::Absolute, s.inset = Edges<Length>::all(px(0)); }));
    });
    w.draw();
    const QImage drawn = w.render_to_image()->image().convertToFormat(QImage::Format_ARGB32);
    QImage want(drawn.size(), QImage::Format_ARGB32);
    want.fill(Qt::white);
    {
      QPainter p(&want);
      p.setRenderHint(QPainter::Antialiasing);
      QPainterPath circle;
      circle.addEllipse(QRectF(c.x * c.scale, c.y * c.scale, c.diameter * c.scale, c.diameter * c.scale));
      p.fillPath(circle, QColor::fromRgba(0xC02040A0));
    }
    long ink_drawn = 0, ink_wanted = 0;
    int worst = 0;
    for (int y = 0; y < want.height(); ++y)
      for (int x = 0; x < want.width(); ++x) {
        const int a = 255 - qGray(drawn.pixel(x, y)), b = 255 - qGray(want.pixel(x, y));
        ink_drawn += a;
        ink_wanted += b;
        worst = std::max(worst, std::abs(a - b));
      }
    EXPECT_NEAR(double(ink_drawn), double(ink_wanted), 0.06 * double(ink_wanted) + 40);
    EXPECT_LE(worst, 70);
    const QPoint centre(int((c.x + c.diameter / 2) * c.scale), int((c.y + c.diameter / 2) * c.scale));
    if (c.diameter * c.scale >= 6) {
      EXPECT_EQ(drawn.pixel(centre), want.pixel(centre));
    }
  }
}

// Dots that come one after another are laid down in one run; with other
// primitives between them each is drawn by itself. Both give the same
// pixels, through a clip and under a faded painter, at either scale, and
// so do sprites and border rings drawn again from the painter's caches.
TEST(Render, DotsInARunMatchDotsDrawnOneByOne) {
  testing::InterfaceHarness h;
  auto scene = [](bool apart, float shift) {
    Scene s;
    QuadPrim card;
    card.bounds = {{6 + shift, 4}, {70, 30}};
    card.background = Fill::solid(rgb(0x202418));
    card.corner_radii = Corners::all(8);
    card.border_widths = Edges<float>::all(1);
    card.border_color = white().opacity(0.3f);
    s.push(card);
    s.push(PushClip{{{3, 3}, {90, 34}}, {}});
    for (int i = 0; i < 160; ++i) {
      const float d = 1.5f + float(i % 7) * 0.9f;
      Hsla ink = rgb(i % 3 == 0 ? 0xA9BC8A : i % 3 == 1 ? 0xE3E9CF : 0x2F3A22);
      ink.a = 0.55f + 0.05f * float(i % 9);
      QuadPrim dot;
      dot.bounds = {{float(i % 20) * 4.7f + shift, float(i / 20) * 4.9f + 0.3f * float(i % 4)}, {d, d}};
      dot.background = Fill::solid(ink);
      dot.corner_radii = Corners::all(d / 2);
      s.push(dot);
      if (apart) s.push(QuadPrim{});  // draws nothing, and is no dot
    }
    s.push(PopClip{});
    return s;
  };
  auto draw = [](const Scene& s, float scale, double opacity) {
    QImage image(int(100 * scale), int(40 * scale), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setOpacity(opacity);
    s.draw(p, scale);
    return image;
  };
  for (float scale : {1.f, 2.f})
    for (double opacity : {1.0, 0.6}) {
      SCOPED_TRACE(::testing::Message() << "x" << scale << " opacity " << opacity);
      release_painting_caches();
      const QImage one_by_one = draw(scene(true, 0), scale, opacity);
      const QImage run = draw(scene(false, 0), scale, opacity);
      EXPECT_EQ(run, one_by_one);
      // Dots beside the card, inside the clip.
      int inked = 0;
      for (int y = 0; y < run.height(); ++y)
        for (int x = int(78 * scale); x < int(93 * scale); ++x)
          inked += run.pixel(x, y) != qRgb(255, 255, 255);
      EXPECT_GT(inked, 20);
      EXPECT_EQ(run.pixel(int(95 * scale), int(10 * scale)), qRgb(255, 255, 255));
      // Moved by a third of a pixel: other sprites and rings, the first
      // ones still kept.
      const QImage moved = draw(scene(false, 0.33f), scale, opacity);
      release_painting_caches();
      EXPECT_EQ(moved, draw(scene(false, 0.33f), scale, opacity));
      EXPECT_NE(moved, run);
    }
}

// Dots packed into one primitive draw the pixels of the same dots as
// quads, laid directly or through a painter that clips to a rounded box,
// at either scale and under a faded painter; one too large for a dot is
// drawn as its round box, one of an unknown colour not at all. The
// primitive's damage is where its dots are, and none while they stay.
TEST(Render, PackedDotsDrawWhatTheirQuadsDraw) {
  testing::InterfaceHarness h;
  const std::vector<Hsla> colors{rgb(0x2F3A22).opacity(0.55f), rgb(0xA9BC8A).opacity(0.8f), rgb(0xE3E9CF)};
  auto dots = [](float shift, bool oversized) {
    std::vector<DotsPrim::Dot> out;
    for (int i = 0; i < 150; ++i)
      out.push_back({float(i % 19) * 4.9f + shift, float(i / 19) * 4.7f + 0.3f * float(i % 4),
                     1.25f + float(i % 6) * 1.05f, std::uint32_t(i % 3)});
    if (oversized) out.push_back({40, 6, 28, 2});
    out.push_back({60, 10, 6, 7});  // no such colour
    return out;
  };
  auto scenes = [&](float shift, bool oversized, Corners clip) {
    std::pair<Scene, Scene> s;
    for (Scene* scene : {&s.first, &s.second}) scene->push(PushClip{{{3, 3}, {90, 34}}, clip});
    s.first.push(DotsPrim(colors, dots(shift, oversized)));
    for (const auto& d : dots(shift, oversized))
      if (d.color < colors.size())
        s.second.push(QuadPrim{
            {{d.x, d.y}, {d.size, d.size}}, Fill::solid(colors[d.color]), Corners::all(d.size / 2), {}, {}});
    for (Scene* scene : {&s.first, &s.second}) scene->push(PopClip{});
    return s;
  };
  auto draw = [](const Scene& s, float scale, double opacity) {
    QImage image(int(100 * scale), int(40 * scale), QImage::Format_ARGB32_Premultiplied);
    image.fill(qRgb(0x0A, 0x0A, 0x08));
    QPainter p(&image);
    p.setOpacity(opacity);
    s.draw(p, scale);
    return image;
  };
  struct Case {
    const char* name;
    float scale;
    double opacity;
    bool oversized;
    Corners clip;
  };
  const Case cases[] = {
      {"plain", 1, 1, false, {}},
      {"at scale 2", 2, 1, false, {}},
      {"faded", 1, 0.6, false, {}},
      {"one too large", 2, 1, true, {}},
      {"rounded clip", 1, 1, false, Corners::all(9)},
      {"rounded clip at scale 2, faded", 2, 0.6, true, Corners::all(9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [packed, quads] = scenes(0, c.oversized, c.clip);
    const QImage drawn = draw(packed, c.scale, c.opacity);
    EXPECT_EQ(drawn, draw(quads, c.scale, c.opacity));
    const QImage none = draw(Scene{}, c.scale, c.opacity);
    EXPECT_NE(drawn, none);
    Scene unknown;
    unknown.push(DotsPrim(colors, {{60, 10, 6, 7}}));
    EXPECT_EQ(draw(unknown, c.scale, c.opacity), none);
  }
  const Scene before = scenes(0, false, {}).first, after = scenes(0.4f, false, {}).first;
  EXPECT_FALSE(damage(before, scenes(0, false, {}).first, 1));
  const auto moved = damage(before, after, 1);
  ASSERT_TRUE(moved);
  EXPECT_LE(moved->x, 3);
  EXPECT_GE(moved->x + moved->width, 93);
}

// A dot on whole quarter pixels, in any colour, over any pixels, lays
// exactly what the raster engine lays filling its circle there: one kept
// coverage serves all colours.
TEST(Render, DotsLayWhatTheirFilledCirclesLay) {
  testing::InterfaceHarness h;
  struct Case {
    float diameter, x, y, scale;
    std::uint32_t ink;  // ARGB
    std::uint32_t under;
    double opacity;
  };
  const Case cases[] = {
      {1.25f, 10.25f, 10.75f, 1, 0x8C2F3A22, 0xFF0A0A08, 1},
      {3.5f, 20.5f, 10.25f, 1, 0xCCA9BC8A, 0xFF0A0A08, 1},
      {6.75f, 30.75f, 12.5f, 1, 0xFFE3E9CF, 0xFF0A0A08, 1},
      {12, 40, 8.25f, 1, 0xC02040A0, 0xFFFFFFFF, 1},
      {2.25f, 10.5f, 10.5f, 2, 0x8C2F3A22, 0xFF0A0A08, 1},
      {9.5f, 30.25f, 8.75f, 2, 0xFFE3E9CF, 0xFFFFFFFF, 1},
      {5.5f, 50.75f, 20.25f, 1, 0x66FF8000, 0x80204060, 1},
      {4.75f, 60.5f, 4.5f, 1, 0xCCA9BC8A, 0xFF0A0A08, 0.6},
      {24, 70.25f, 6.5f, 1, 0xFF3060F0, 0xFFF0F0F0, 1},
      {8.25f, 40.5f, 20.75f, 2, 0xFFE3E9CF, 0xFF0A0A08, 0.6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.diameter << " at " << c.x << "," << c.y << " x" << c.scale
                                      << " ink " << std::hex << c.ink);
    const QColor ink = QColor::fromRgba(c.ink);
    Scene s;
    QuadPrim dot;
    dot.bounds = {{c.x, c.y}, {c.diameter, c.diameter}};
    dot.background = Fill::solid(
        Hsla::from_rgba({float(ink.redF()), float(ink.greenF()), float(ink.blueF()), float(ink.alphaF())}));
    dot.corner_radii = Corners::all(c.diameter / 2);
    s.push(dot);
    const QSize size(int(100 * c.scale), int(40 * c.scale));
    QImage drawn(size, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(QColor::fromRgba(c.under));
    QImage want = drawn.copy();
    {
      QPainter p(&drawn);
      p.setOpacity(c.opacity);
      s.draw(p, c.scale);
    }
    {
      // The circle as four cubic quarters, as round boxes are drawn.
      const double r = c.diameter * c.scale / 2, k = 0.5523 * r;
      const QPointF o(c.x * c.scale + r, c.y * c.scale + r);
      QPainterPath circle(o + QPointF(0, -r));
      circle.cubicTo(o + QPointF(k, -r), o + QPointF(r, -k), o + QPointF(r, 0));
      circle.cubicTo(o + QPointF(r, k), o + QPointF(k, r), o + QPointF(0, r));
      circle.cubicTo(o + QPointF(-k, r), o + QPointF(-r, k), o + QPointF(-r, 0));
      circle.cubicTo(o + QPointF(-r, -k), o + QPointF(-k, -r), o + QPointF(0, -r));
      circle.closeSubpath();
      // Drawn on its own first, then laid down, as a faded painter lays it.
      QImage alone(size, QImage::Format_ARGB32_Premultiplied);
      alone.fill(Qt::transparent);
      QPainter a(&alone);
      a.setRenderHint(QPainter::Antialiasing);
      a.fillPath(circle, ink);
      a.end();
      QPainter p(&want);
      p.setOpacity(c.opacity);
      p.drawImage(0, 0, alone);
    }
    int inked = 0, worst = 0;
    for (int y = 0; y < size.height(); ++y)
      for (int x = 0; x < size.width(); ++x) {
        const QRgb a = drawn.pixel(x, y), b = want.pixel(x, y);
        inked += b != QColor::fromRgba(c.under).rgba();
        for (int shift : {0, 8, 16, 24})
          worst = std::max(worst, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
      }
    EXPECT_GT(inked, 0);
    // Exact; a faded painter rounds its fade its own way.
    EXPECT_LE(worst, c.opacity < 1 ? 1 : 0);
  }
}

// A box's border ring filled over the same pixels frame after frame is laid
// from the pixels kept of its fill: the raster engine's pixels, over pixels
// of every shade, and not those of a ring kept before it of another colour,
// place, width, corners, scale or clip.
TEST(Render, KeptBorderRingsLayWhatTheirFillLays) {
  testing::InterfaceHarness h;
  struct Case {
    const char* name;
    Bounds bounds;
    Corners corners;
    Edges<float> widths;
    Hsla color;
    float scale;
    Bounds clip;
  };
  const Bounds box{{6, 4}, {80, 30}}, whole{{0, 0}, {100, 40}};
  const Corners round = Corners::all(8);
  const Edges<float> thin = Edges<float>::all(1);
  const Case cases[] = {
      {"a card's border", box, round, thin, black().opacity(0.07f), 1, whole},
      {"another colour", box, round, thin, white().opacity(0.07f), 1, whole},
      {"another alpha", box, round, thin, black().opacity(0.3f), 1, whole},
      {"moved by a quarter pixel", {{6.25f, 4}, {80, 30}}, round, thin, black().opacity(0.3f), 1, whole},
      {"wider", box, round, Edges<float>::all(2), black().opacity(0.3f), 1, whole},
      {"rounder", box, Corners::all(12), thin, black().opacity(0.3f), 1, whole},
      {"a top rim", box, {8, 8, 0, 0}, {1, 1, 0, 1}, white().opacity(0.9f), 1, whole},
      {"at scale 2", box, round, thin, black().opacity(0.3f), 2, whole},
      {"clipped", box, round, thin, black().opacity(0.3f), 1, {{10, 2}, {50, 20}}},
  };
  auto scene = [](const Case& c) {
    Scene s;
    s.push(PushClip{c.clip, {}});
    QuadPrim ring;
    ring.bounds = c.bounds;
    ring.corner_radii = c.corners;
    ring.border_widths = c.widths;
    ring.border_color = c.color;
    s.push(ring);
    s.push(PopClip{});
    return s;
  };
  auto draw = [](const Scene& s, float scale) {
    QImage image(int(100 * scale), int(40 * scale), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        image.setPixel(x, y, qRgb((x * 7) & 255, (y * 13) & 255, x + y));
    QPainter p(&image);
    s.draw(p, scale);
    return image;
  };
  // What the raster engine lays filling each, with nothing kept.
  std::vector<QImage> filled;
  for (const auto& c : cases) {
    release_painting_caches();
    filled.push_back(draw(scene(c), c.scale));
    EXPECT_NE(filled.back(), draw(Scene{}, c.scale)) << c.name;
  }
  // One after another, each three times: filled, then kept, then laid
  // from what was kept.
  release_painting_caches();
  for (std::size_t i = 0; i < std::size(cases); ++i)
    for (int frame = 0; frame < 3; ++frame)
      EXPECT_EQ(draw(scene(cases[i]), cases[i].scale), filled[i]) << cases[i].name << ", frame " << frame;
}

// A picture whose first primitive is an opaque base is painted into an
// image cleared only around the base's inside, the inside filled with the
// base's colour: whatever the rest held, the pixels are those of the
// picture drawn into a cleared image.
TEST(Render, APictureOverAnOpaqueBaseNeedsNoClearingUnderIt) {
  testing::InterfaceHarness h;
  auto picture = [](Bounds base, Corners corners, std::optional<Fill> fill, float border) {
    Scene s;
    QuadPrim q;
    q.bounds = base;
    q.background = std::move(fill);
    q.corner_radii = corners;
    q.border_widths = Edges<float>::all(border);
    q.border_color = white();
    s.push(q);
    s.push(PushClip{base, corners});
    for (int i = 0; i < 90; ++i) {
      const float d = 1.5f + float(i % 5);
      QuadPrim dot;
      dot.bounds = {{base.left() - 2 + float(i % 15) * 6.3f, base.top() - 2 + float(i / 15) * 7.1f}, {d, d}};
      dot.background = Fill::solid(rgb(i % 2 ? 0xA9BC8A : 0xE3E9CF).opacity(0.4f + 0.1f * float(i % 6)));
      dot.corner_radii = Corners::all(d / 2);
      s.push(dot);
    }
    s.push(PopClip{});
    return s;
  };
  const Fill base = Fill::solid(rgb(0x0A0A08));
  struct Case {
    const char* name;
    Bounds bounds;
    Corners corners;
    std::optional<Fill> fill;
    float border;
    bool opaque;
  };
  const Case cases[] = {
      {"rounded top", {{0, 0}, {96, 48}}, {16, 16, 0, 0}, base, 0, true},
      {"off whole pixels", {{0.3f, 0.6f}, {95.2f, 47.1f}}, Corners::all(6), base, 0, true},
      {"square", {{0, 0}, {96, 48}}, {}, base, 0, true},
      {"see-through base", {{0, 0}, {96, 48}}, {}, Fill::solid(rgb(0x0A0A08).opacity(0.9f)), 0, false},
      {"gradient base",
       {{0, 0}, {96, 48}},
       {},
       Fill::linear_gradient(90, {rgb(0x0A0A08), 0}, {rgb(0x202020), 1}),
       0,
       false},
      {"bordered base", {{0, 0}, {96, 48}}, {}, base, 1, false},
      {"no base", {{0, 0}, {96, 48}}, {}, std::nullopt, 0, false},
  };
  for (const auto& c : cases)
    for (float scale : {1.f, 1.5f, 2.f}) {
      SCOPED_TRACE(::testing::Message() << c.name << " x" << scale);
      const Scene s = picture(c.bounds, c.corners, c.fill, c.border);
      const QSize size(int(std::ceil(96 * scale)), int(std::ceil(48 * scale)));
      QImage cleared(size, QImage::Format_ARGB32_Premultiplied),
          kept(size, QImage::Format_ARGB32_Premultiplied);
      cleared.fill(Qt::transparent);
      kept.fill(QColor(255, 0, 255, 200));
      const auto inside = opaque_base(s, scale);
      EXPECT_EQ(inside.has_value(), c.opaque);
      if (inside) {
        EXPECT_GT(double(inside->width) * inside->height, 0.5 * size.width() * size.height());
      }
      {
        QPainter p(&cleared);
        s.draw(p, scale);
      }
      paint_layer_picture(s, kept, {0, 0}, scale, inside);
      EXPECT_EQ(kept, cleared);
    }
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

using namespace framework;

TEST(Harness, AddressesElementsByTheirIds) {
  testing::InterfaceHarness h;
  auto& w = h.open({200, 100}, [](Window&, App&) -> AnyElement {
    return div().id("page").flex_col().child(div()
                                                 .id("list")
                                                 .flex_col()
                                                 .child(div().id(ElementId("row", 3)).h(px(10)))
                                                 .child(div().id(7).h(px(20))));
  });
  EXPECT_EQ(w.bounds_of({"page", "list", ElementId("row", 3)}), (Bounds{{0, 0}, {200, 10}}));
  EXPECT_EQ(w.bounds_of({"page", "list", 7}), (Bounds{{0, 10}, {200, 20}}));
  EXPECT_FALSE(w.bounds_of({"list", 7}));  // a path starts below the root
  ASSERT_TRUE(w.global_id_for(7));
  EXPECT_EQ(w.bounds_of(*w.global_id_for(7)), w.bounds_of({"page", "list", 7}));
  EXPECT_EQ(*w.global_id_for("list"), "root/s:page/s:list");
  EXPECT_FALSE(w.global_id_for("missing"));
}

TEST(Harness, GalleryDrawsAnyViewLightAndDarkAtBothScales) {
  testing::InterfaceHarness h;
  auto files = h.gallery("harness-swatch", {40, 20}, [](Window&, App& app) -> AnyElement {
    return div().size_full().bg(theme::ActiveTheme::theme(app).colors.background);
  });
  ASSERT_EQ(files.size(), 4u);
  for (const auto& f : files) {
    QImage img(QString::fromStdString(f));
    const bool big = f.ends_with("@2x.png");
    EXPECT_EQ(img.size(), big ? QSize(80, 40) : QSize(40, 20)) << f;
    const bool dark = f.find("-dark@") != std::string::npos;
    EXPECT_EQ(qGray(img.pixel(5, 5)) < 128, dark) << f;
  }
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

using namespace framework;

// Text in a 120 px row that is too narrow for it: the automatic minimum of
// its box is the text's own minimum.
TEST(Text, ShrinkingInARowWrapsTruncatesOrOverflows) {
  struct Row {
    const char* name;
    std::function<StatefulDiv(StatefulDiv&&)> look;
    float min_width, max_width;
    bool one_line;
  };
  const Row rows[] = {
      {"wrapping", [](StatefulDiv&& d) { return std::move(d); }, 60, 120, false},
      {"truncating", [](StatefulDiv&& d) { return std::move(d).truncate(); }, 100, 120, true},
      {"not wrapping", [](StatefulDiv&& d) { return std::move(d).whitespace_nowrap(); }, 121, 1000, true},
  };
  testing::InterfaceHarness h;
  for (const auto& r : rows) {
    auto& w = h.open({300, 200}, [&](Window&, App&) -> AnyElement {
      return div().flex_row().items_start().w(px(120)).child(
          r.look(div().id("text").child(text("a rather long line of words that does not fit"))));
    });
    auto b = *w.bounds_of({"text"});
    EXPECT_GE(b.size.width, r.min_width) << r.name;
    EXPECT_LE(b.size.width, r.max_width) << r.name;
    EXPECT_EQ(b.size.height < 30, r.one_line) << r.name;
  }
}

// The leftmost and rightmost dark columns in rows [top, bottom).
std::pair<int, int> ink_columns(const QImage& img, int top, int bottom) {
  int lo = img.width(), hi = -1;
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) < 110) lo = std::min(lo, x), hi = std::max(hi, x);
  return {lo, hi};
}

QRect box_of(const Window& w) {
  auto b = *w.bounds_of({"box"});
  return QRect(int(b.origin.x), int(b.origin.y), int(b.size.width), int(b.size.height));
}

TEST(Text, WrappedLinesSitLeftCentredOrRightInTheirBox) {
  struct Case {
    const char* name;
    TextAlign align;
    // Where the short last line's ink starts and ends in a 240 px box.
    std::function<bool(int lo, int hi)> placed;
  };
  const Case cases[] = {
      {"left", TextAlign::Left, [](int lo, int hi) { return lo <= 3 && hi < 120; }},
      {"centred", TextAlign::Center,
       [](int lo, int hi) { return std::abs((lo + hi) / 2 - 120) <= 3 && lo > 60; }},
      {"right", TextAlign::Right, [](int lo, int hi) { return hi >= 234 && hi < 240 && lo > 120; }},
  };
  testing::InterfaceHarness h;
  for (const auto& c : cases) {
    auto& w = h.open({300, 120}, [&](Window&, App&) -> AnyElement {
      return div().size_full().flex_col().items_start().bg(white()).text_color(black()).child(
          div().id("box").w(px(240)).text_size(px(16)).line_height(px(24)).text_align(c.align).child(
              text("words that wrap onto a second line end")));
    });
    QImage img = w.render_to_image()->image();
    const QRect box = box_of(w);
    ASSERT_GE(box.height(), 47) << c.name;  // two lines
    const auto [lo, hi] = ink_columns(img, box.bottom() - 22, box.bottom() + 1);
    EXPECT_TRUE(c.placed(lo, hi)) << c.name << ": " << lo << ".." << hi;
    const auto [first_lo, first_hi] = ink_columns(img, box.top() + 2, box.top() + 22);
    if (c.align == TextAlign::Center) {
      EXPECT_NEAR((first_lo + first_hi) / 2, 120, 3);
    }
    if (c.align == TextAlign::Right) {
      EXPECT_GE(first_hi, 234);
    }
  }
  // A box as wide as its widest line centres the others in that width.
  auto& w = h.open({300, 120}, [&](Window&, App&) -> AnyElement {
    return div().size_full().bg(white()).text_color(black()).flex_col().items_center().child(
        div().id("box").max_w(px(240)).text_size(px(16)).line_height(px(24)).text_center().child(
            text("words that wrap onto a second line end")));
  });
  QImage img = w.render_to_image()->image();
  const QRect box = box_of(w);
  const auto [lo, hi] = ink_columns(img, box.bottom() - 22, box.bottom() + 1);
  EXPECT_NEAR((lo + hi) / 2.0, box.left() + box.width() / 2.0, 3);
  // Children inherit the alignment; an element may set it back.
  auto& inherited = h.open({300, 60}, [&](Window&, App&) -> AnyElement {
    return div().size_full().flex_col().items_start().bg(white()).text_color(black()).text_right().child(
        div().id("box").w(px(240)).text_size(px(16)).text_align(TextAlign::Left).child(text("end")));
  });
  const auto [l2, h2] = ink_columns(inherited.render_to_image()->image(), 2, 20);
  EXPECT_LE(l2, 3);
  EXPECT_LT(h2, 60);
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

using namespace framework;

TEST(Render, SquareBordersTakeEachEdgesWidth) {
  testing::InterfaceHarness h;
  auto& w = h.open({60, 60}, [](Window&, App&) -> AnyElement {
    return div().size_full().bg(white()).child(div()
                                                   .absolute()
                                                   .left(px(10))
                                                   .top(px(10))
                                                   .size(px(40))
                                                   .bg(rgb(0xFF0000))
                                                   .border_widths({2, 0, 6, 4})
                                                   .border_color(rgb(0x0000FF)));
  });
  QImage img = h.image(w);
  struct Probe {
    int x, y;
    QColor color;
  };
  const QColor blue(0, 0, 0xFF), red(0xFF, 0, 0), white_(0xFF, 0xFF, 0xFF);
  for (auto p : {Probe{30, 11, blue}, Probe{30, 12, red}, Probe{49, 30, red}, Probe{30, 44, blue},
                 Probe{30, 43, red}, Probe{13, 30, blue}, Probe{14, 30, red}, Probe{50, 30, white_}})
    EXPECT_EQ(img.pixelColor(p.x, p.y), p.color) << p.x << "," << p.y;
}

TEST(Text, FractionalSizesAreKept) {
  testing::InterfaceHarness h;
  auto width = [&](float size) {
    TextRun run{5, Font{"Inter", 400, FontStyle::Normal}, black()};
    return h.app->text_system().shape("Hello, world", size, size * 1.3f, {run})->lines().front().width;
  };
  EXPECT_LT(width(12), width(12.5f));
  EXPECT_LT(width(12.5f), width(13));
  EXPECT_NEAR(width(12.5f), (width(12) + width(13)) / 2, 0.5);
  // Drawn where it is laid out, at its size.
  auto& w = h.open({200, 40}, [](Window&, App&) -> AnyElement {
    return div().size_full().flex_col().items_start().bg(white()).text_color(black()).child(
        div().id("label").absolute().left(px(20)).top(px(10)).text_size(px(12.5f)).child(
            text("Hello, world")));
  });
  QImage img = h.image(w);
  QRect box = rect_of(w, "root/s:label");
  EXPECT_GT(dark_pixels(img, box), 40);
  EXPECT_EQ(dark_pixels(img, QRect(0, 0, 200, 40)), dark_pixels(img, box.adjusted(-1, -1, 1, 1)));
}

const FontFeatures kTabular{{{"tnum", 1}}};

TEST(Text, TabularFiguresShareOneAdvance) {
  testing::InterfaceHarness h;
  const auto& system = h.app->text_system();
  struct Case {
    float weight, size;
  };
  for (Case c : {Case{400, 13}, Case{500, 12.5f}, Case{600, 12.5f}, Case{700, 10}, Case{500, 40}})
    for (bool tabular : {false, true}) {
      const Font font{"Inter", c.weight, FontStyle::Normal, tabular ? kTabular : FontFeatures{}};
      auto width = [&](const std::string& s) {
        return system.shape(s, c.size, c.size * 1.3f, {TextRun{s.size(), font, black()}})
            ->lines()
            .front()
            .width;
      };
      const std::string label =
          std::to_string(c.weight) + "/" + std::to_string(c.size) + (tabular ? " tnum" : "");
      if (tabular) {
        EXPECT_NEAR(width("1"), width("8"), 0.01f) << label;
        EXPECT_NEAR(width("111"), width("888"), 0.01f) << label;
        EXPECT_NEAR(width("1,111"), width("8,888"), 0.01f) << label;
        // The caret after each digit stands where the layout measured it.
        auto ones = system.shape("111", c.size, c.size * 1.3f, {TextRun{3, font, black()}});
        auto eights = system.shape("888", c.size, c.size * 1.3f, {TextRun{3, font, black()}});
        for (std::size_t i = 0; i <= 3; ++i)
          EXPECT_NEAR(ones->position_for_index(i).x, eights->position_for_index(i).x, 0.01f)
              << label << " " << i;
      } else {
        EXPECT_LT(width("1") + 0.5f, width("8")) << label;
      }
    }
  // Letters keep their own widths; a family without the feature is itself.
  const Font inter{"Inter", 400, FontStyle::Normal, {}}, tabular{"Inter", 400, FontStyle::Normal, kTabular};
  EXPECT_EQ(system.shape("Wil", 13, 17, {TextRun{3, inter, black()}})->size(),
            system.shape("Wil", 13, 17, {TextRun{3, tabular, black()}})->size());
  EXPECT_EQ(system.resolved_family(tabular), "Inter tnum");
  EXPECT_EQ(system.resolved_family({"Inter", 700, FontStyle::Normal, kTabular}), "Inter tnum");
}

TEST(Text, TabularFiguresAreDrawnWhereTheyAreMeasured) {
  testing::InterfaceHarness h;
  // Two counters right-aligned in one column: their last digits share the
  // same ink only when every figure is equally wide.
  auto counters = [](bool tabular) {
    return [tabular](Window&, App&) -> AnyElement {
      auto counter = [&](const char* id, const char* value) {
        return div()
            .id(id)
            .whitespace_nowrap()
            .when(tabular, [](auto d) { return std::move(d).font_features(kTabular); })
            .child(text(value));
      };
      return div()
          .size_full()
          .bg(white())
          .text_color(black())
          .text_size(px(24))
          .p(px(10))
          .flex_col()
          .items_start()
          .child(counter("ones", "118"))
          .child(counter("eights", "888"));
    };
  };
  struct Ink {
    int right = -1;  // the rightmost column with ink
    float width = 0;
  };
  auto ink = [&](Window& w, const QImage& img, const std::string& id) {
    QRect r = rect_of(w, "root/s:" + id).adjusted(0, 0, 20, 0);
    Ink out{-1, w.bounds_of("root/s:" + id)->size.width};
    for (int x = r.left(); x <= r.right(); ++x)
      if (dark_pixels(img, QRect(x, r.top(), 1, r.height())) > 0) out.right = x;
    return out;
  };
  for (bool tabular : {false, true}) {
    auto& w = h.open({200, 100}, counters(tabular));
    QImage img = h.image(w);
    Ink ones = ink(w, img, "ones"), eights = ink(w, img, "eights");
    ASSERT_GT(ones.right, 10);
    ASSERT_GT(eights.right, 10);
    if (tabular) {
      EXPECT_EQ(ones.width, eights.width);
      EXPECT_EQ(ones.right, eights.right);
    } else {
      EXPECT_LT(ones.width + 2, eights.width);
      EXPECT_LT(ones.right + 2, eights.right);
    }
    h.app->close_window(w);
  }
}

TEST(Text, AWindowKeepsTheTextsOfItsLastTwoFrames) {
  testing::InterfaceHarness h;
  auto view = std::make_shared<int>(0);
  auto& w = h.open({400, 400}, [view](Window&, App&) -> AnyElement {
    // More texts than one generation of the application's own cache holds.
    auto column = div().flex_col();
    for (int i = 0; i < 5000; ++i) column.add_child(text(std::to_string(*view) + "-" + std::to_string(i)));
    return column;
  });
  const auto& system = h.app->text_system();
  const auto after_first = system.shaped_count();
  w.draw();
  EXPECT_EQ(system.shaped_count(), after_first);  // all 5000 from the cache
  *view = 1;
  w.draw();
  EXPECT_EQ(system.shaped_count(), after_first + 5000);
  w.draw();
  EXPECT_EQ(system.shaped_count(), after_first + 5000);
  EXPECT_EQ(w.shape_cache().size(), 5000u);  // the first view's texts went with their generation
  *view = 0;
  w.draw();
  EXPECT_EQ(system.shaped_count(), after_first + 10000);
}

TEST(Wheel, ANotchScrollsTheDesktopsNumberOfLines) {
  testing::InterfaceHarness h;
  ScrollHandle handle;
  auto& w = h.open(
      {100, 100},
      [=](Window&, App&) -> AnyElement {
        auto list = div().id("list").flex_col().size_full().overflow_y_scroll().track_scroll(handle);
        for (int i = 0; i < 100; ++i) list.add_child(div().id(i).h(px(30)).flex_shrink_0());
        return list;
      },
      true);
  auto* hints = QGuiApplication::styleHints();
  const int before = hints->wheelScrollLines();
  for (int lines : {1, 3, 5}) {
    hints->setWheelScrollLines(lines);
    handle.set_offset({0, 0});
    QWheelEvent notch(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w.platform()->qwindow(), &notch);
    EXPECT_EQ(handle.offset().y, lines * kScrollLinePx) << lines;
  }
  hints->setWheelScrollLines(before);
}

}  // namespace
}  // namespace tavrin
