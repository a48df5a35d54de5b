// Window chrome, surfaces and the overlay scrollbar in offscreen windows:
// looks as tables, dispatch through the window and the injected clock.
#include <gtest/gtest.h>

#include <filesystem>

#include "interface/framework/uniform_list.h"
#include "interface/framework/window.h"
#include "interface/tests/controls_fixture.h"
#include "interface/tests/frame_pixels.h"
#include "interface/theme/colors.h"
#include "interface/ui/scrollbar.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/window_chrome.h"

namespace tavrin {
namespace {

using namespace framework;
using testing::ControlsHarness;
using ui::CaptionButton;

// Compares in RGBA because two Hsla values can name one visible colour, as greys of different hue
// do. The tolerance of 1e-3 is finer than one 8-bit step (1/255, about 0.004).
void expect_color(Hsla got, Hsla want, const std::string& what) {
  const auto g = got.to_rgba(), w = want.to_rgba();
  EXPECT_NEAR(g.r, w.r, 1e-3) << what;
  EXPECT_NEAR(g.g, w.g, 1e-3) << what;
  EXPECT_NEAR(g.b, w.b, 1e-3) << what;
  EXPECT_NEAR(g.a, w.a, 1e-3) << what;
}

// Keeps the alpha, but expect_pixel reads just red, green and blue, so pass it opaque colours.
QColor qc(Hsla c) {
  const auto r = c.to_rgba();
  return QColor::fromRgbF(r.r, r.g, r.b, r.a);
}

// Truncates the point to whole image pixels, so {257.9, 3} reads column 257. Points are used as
// image coordinates directly, which holds for images drawn at scale 1.
void expect_pixel(const QImage& img, Point at, QColor want, int tolerance, const std::string& what) {
  const QColor c = img.pixelColor(int(at.x), int(at.y));
  EXPECT_NEAR(c.red(), want.red(), tolerance) << what;
  EXPECT_NEAR(c.green(), want.green(), tolerance) << what;
  EXPECT_NEAR(c.blue(), want.blue(), tolerance) << what;
}

// A button needs both the platform's offer and the window's own permission: minimise takes
// can_minimize and minimizable, maximise takes can_maximize and resizable. Close stays in each
// case.
TEST(CaptionButtons, WhichButtonsShow) {
  struct Case {
    const char* what;
    WindowFacts facts;
    std::vector<CaptionButton> shown;
  };
  // Five bare flags in a row are easy to swap; their order is can_minimize, minimizable,
  // can_maximize, resizable, maximized.
  auto facts = [](bool can_min, bool minimizable, bool can_max, bool resizable, bool maximized) {
    WindowFacts f;
    f.can_minimize = can_min, f.minimizable = minimizable, f.can_maximize = can_max, f.resizable = resizable,
    f.maximized = maximized;
    return f;
  };
  using B = CaptionButton;
  // The expected lists are compared in order as well as content, left to right as the buttons
  // stand. In the last case the window permits both actions and the platform neither, which leaves
  // Close alone.
  const Case cases[] = {
      {"all offered", facts(true, true, true, true, false), {B::Minimize, B::Maximize, B::Close}},
      {"maximised shows restore", facts(true, true, true, true, true), {B::Minimize, B::Restore, B::Close}},
      {"fixed size", facts(true, true, true, false, false), {B::Minimize, B::Close}},
      {"not minimizable", facts(true, false, true, true, false), {B::Maximize, B::Close}},
      {"platform offers neither", facts(false, true, false, true, false), {B::Close}},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::CaptionButtons::shown(c.facts), c.shown) << c.what;
}

// The third field is the hover progress from 0 to 1, so the half-way rows check the blend itself
// and not just its two ends.
TEST(CaptionButtons, LooksByHover) {
  struct Case {
    CaptionButton button;
    bool dark;
    float h;
    Hsla background, icon;
  };
  const auto light = theme::Theme::for_appearance(false), dark = theme::Theme::for_appearance(true);
  const Hsla red = rgb(0xC42B1C);
  // Close at rest is red at zero opacity, not some other transparent colour, so the hue stays red
  // while it fades in. Its icon moves from the text colour towards white, while the other icons
  // keep the text colour. Their background scales with hover: white at 8 % becomes 4 % at 0.5.
  const Case cases[] = {
      {CaptionButton::Close, false, 0, red.opacity(0), light.colors.text_primary},
      {CaptionButton::Close, false, 1, red, white()},
      {CaptionButton::Close, true, 0.5f, red.opacity(0.5f),
       theme::colors::mixed(dark.colors.text_primary, white(), 0.5f)},
      {CaptionButton::Minimize, false, 1, black().opacity(0.06f), light.colors.text_primary},
      {CaptionButton::Maximize, true, 1, white().opacity(0.08f), dark.colors.text_primary},
      {CaptionButton::Restore, true, 0.5f, white().opacity(0.04f), dark.colors.text_primary},
  };
  for (const auto& c : cases) {
    const auto look = ui::caption_look(c.button, c.dark ? dark : light, c.h);
    const std::string what =
        std::string(ui::caption_label(c.button)) + (c.dark ? " dark " : " light ") + std::to_string(c.h);
    expect_color(look.background, c.background, what);
    expect_color(look.icon, c.icon, what);
  }
}

// The caption row at the top right of a 300x120 window.
AnyElement caption_page(Window& w, App& app) {
  // The drag strip spans the full width, the buttons' area included, and is added before them. The
  // hover test below relies on Close still getting the pointer there.
  return div()
      .size_full()
      .bg(theme::ActiveTheme::theme(app).colors.background)
      .child(ui::drag_area("titlebar", w, app).absolute().top(px(0)).left(px(0)).right(px(0)).h(px(32)))
      .child(ui::CaptionButtons{}.render(w, app));
}

// Steps the injected clock through the fade: 0.06 s lands inside it and 0.13 s in total lies past
// its end. Nothing here waits on real time.
TEST(CaptionButtons, CloseFadesItsRedInAndOutOverAHoverTransition) {
  ControlsHarness c(false);
  c.open({300, 120}, caption_page);
  const Bounds close = *c.w->bounds_of(testing::id_path({"Close"}));
  EXPECT_EQ(close.size, (Size{46, 32}));
  EXPECT_EQ(close.origin.x + close.size.width, 300);
  // Three pixels in from the button's corner is clear of the centred icon, so the pixel shows the
  // background alone.
  const Point corner{close.origin.x + 3, close.origin.y + 3};
  expect_pixel(c.image(), corner, qc(c.app().global<theme::Theme>().colors.background), 2, "rest");
  c.move(close.center());
  c.advance(0.06);
  const QColor half = c.image().pixelColor(int(corner.x), int(corner.y));
  c.advance(0.07);
  expect_pixel(c.image(), corner, QColor(0xC4, 0x2B, 0x1C), 2, "hovered");
  // Mid-fade the pixel must lie strictly between the ends: red still above the final 0xC4, and
  // green already pulled below 0xF0 by the red.
  EXPECT_GT(half.red(), 0xC4);
  EXPECT_LT(half.green(), 0xF0);
  // y = 100 is below the 32 px row, so this ends the hover; the fade out is given the same 0.13 s.
  c.move({10, 100});
  c.advance(0.13);
  expect_pixel(c.image(), corner, qc(c.app().global<theme::Theme>().colors.background), 2, "left");
  // The buttons sit right to left: close, maximise, minimise, each labelled.
  EXPECT_EQ(c.bounds({"Maximize"}).origin.x, close.origin.x - 46);
  // Each button is 46 px wide: Close starts at 300 - 46 = 254, Maximize at 208 and Minimize at
  // 162.
  EXPECT_EQ(c.bounds({"Minimize"}).origin.x, close.origin.x - 92);
}

TEST(CaptionButtons, TheRestoreIconIsTheCopyIconMirrored) {
  ControlsHarness c(false);
  // Opens a window exactly the size of one button, so image columns are button columns. Each call
  // opens another window on the same harness, so the image is taken before the next one opens.
  auto draw = [&](CaptionButton b) {
    c.open({46, 32}, [b](Window& w, App& app) -> AnyElement {
      return div().size_full().bg(white()).child(ui::render_caption_button(b, w, app));
    });
    return c.image();
  };
  const QImage restore = draw(CaptionButton::Restore);
  c.open({46, 32}, [](Window&, App& app) -> AnyElement {
    return div().size_full().bg(white()).flex().items_center().justify_center().child(
        svg("icons/copy.svg").size(px(12)).text_color(theme::ActiveTheme::theme(app).colors.text_primary));
  });
  const QImage copy = c.image();
  int inked = 0, asymmetric = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 46; ++x) {
      // Column x pairs with 45 - x, so 0 meets 45 in a 46 px image. The tolerance of 40 leaves
      // room for antialiased edges that differ a little once mirrored.
      EXPECT_NEAR(restore.pixelColor(x, y).red(), copy.pixelColor(45 - x, y).red(), 40) << x << "," << y;
      if (copy.pixelColor(x, y).red() < 200) ++inked;
      // Each differing pair is counted twice, once from either side, so the count is even and more
      // than 4 means at least three pairs.
      if (std::abs(copy.pixelColor(x, y).red() - copy.pixelColor(45 - x, y).red()) > 60) ++asymmetric;
    }
  // Two blank images would also match each other; this shows that an icon was really drawn.
  EXPECT_GT(inked, 10);
  EXPECT_GT(asymmetric, 4);  // the icon itself is not symmetric, so the check means something
}

// Handles need client decorations and a resizable window that is neither maximised nor full
// screen; tiling then takes away the edges that touch a neighbour.
TEST(ResizeEdges, HandlesByDecorationsStateAndTiling) {
  using E = ResizeEdge;
  struct Case {
    const char* what;
    WindowFacts facts;
    std::vector<E> handles;
  };
  auto f = [](DecorationMode d, bool maximized, bool fullscreen, bool resizable, Tiling t) {
    WindowFacts w;
    w.decorations = d, w.maximized = maximized, w.fullscreen = fullscreen, w.resizable = resizable,
    w.tiling = t;
    return w;
  };
  const auto C = DecorationMode::Client, S = DecorationMode::Server;
  // Vectors compare in order, so this is also the order in which shown_handles must list the
  // edges.
  const std::vector<E> all{E::Top,     E::Bottom,   E::Left,       E::Right,
                           E::TopLeft, E::TopRight, E::BottomLeft, E::BottomRight};
  // A corner goes when either of its edges is tiled. Tiling on the right drops Right, TopRight and
  // BottomRight, which leaves five of the eight. In the braces the second flag is the right side,
  // and the first and fourth together are top and left.
  const Case cases[] = {
      {"client, free", f(C, false, false, true, {}), all},
      {"server decorations", f(S, false, false, true, {}), {}},
      {"maximised", f(C, true, false, true, {}), {}},
      {"full screen", f(C, false, true, true, {}), {}},
      {"fixed size", f(C, false, false, false, {}), {}},
      {"tiled left and top",
       f(C, false, false, true, {true, false, false, true}),
       {E::Bottom, E::Right, E::BottomRight}},
      {"tiled right",
       f(C, false, false, true, {false, true, false, false}),
       {E::Top, E::Bottom, E::Left, E::TopLeft, E::BottomLeft}},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::shown_handles(c.facts), c.handles) << c.what;
}

// The frame line and the handles are decided apart: a fixed-size client window keeps its line but
// has nothing to grab, and server decorations remove both.
TEST(ResizeEdges, FrameLineAndHandlesInAWindow) {
  struct Case {
    const char* what;
    bool server, resizable;
    bool frame, handles;
  };
  const Case cases[] = {
      {"client, resizable", false, true, true, true},
      {"client, fixed size: the line but no handles", false, false, true, false},
      {"server decorations: nothing", true, true, false, false},
  };
  for (const auto& c : cases) {
    // A fresh harness per case keeps windows and pointer state from carrying over. The window is
    // opened by hand because the case has to set the decorations and the resizable flag in its
    // options.
    ControlsHarness h(true);
    h.h.app->run_until_idle();
    WindowOptions o;
    o.bounds = {{0, 0}, {200, 100}};
    o.headless = true;
    o.server_decorations = c.server;
    o.resizable = c.resizable;
    auto& w = h.app().open_window(o, [](Window& w, App& app) -> AnyElement {
      auto root = div().id("root-box").size_full().bg(black());
      // The edges are added last, after the root's own content. std::move selects the builder's
      // rvalue overload; the child goes into root itself, which is why root can still be returned
      // below.
      if (auto edges = ui::resize_edges(w, app)) std::move(root).child(std::move(*edges));
      return root;
    });
    // Layout and hit areas come from a draw, so it has to precede the image, the bounds and the
    // pointer moves.
    w.draw();
    const QImage img = w.render_to_image()->image();
    // The line is white at 14 % over black on the dark appearance.
    const int line = img.pixelColor(100, 0).red();
    if (c.frame) {
      EXPECT_NEAR(line, 36, 3) << c.what;
      EXPECT_NEAR(img.pixelColor(0, 50).red(), 36, 3) << c.what;
    } else {
      // Without a frame the pixel stays the root's pure black, hence the exact comparison.
      EXPECT_EQ(line, 0) << c.what;
    }
    // The path goes straight from root-box to the handle: the frame between them adds no id of its
    // own.
    EXPECT_EQ(w.bounds_of(testing::id_path({"root-box", "resize-top"})).has_value(), c.handles) << c.what;
    // With a 1 px line, the 12 px corner ends at 199 by 99, so it starts at 200 - 1 - 12 = 187 and
    // 100 - 1 - 12 = 87. The left strip is 5 px wide and runs 100 - 2 = 98 px between the lines.
    if (c.handles) {
      // Placed inside the frame line, as absolute children of the frame.
      EXPECT_EQ(*w.bounds_of(testing::id_path({"root-box", "resize-bottom-right"})),
                (Bounds{{187, 87}, {12, 12}}));
      EXPECT_EQ(*w.bounds_of(testing::id_path({"root-box", "resize-left"})), (Bounds{{1, 1}, {5, 98}}));
      // The corner lies above the edge strips.
      w.dispatch_mouse_move({{2, 2}, std::nullopt, {}});
      EXPECT_EQ(w.cursor_style(), CursorStyle::ResizeUpLeftDownRight) << c.what;
      // x = 100 is far from both 12 px corners, so here the top strip alone decides the cursor.
      w.dispatch_mouse_move({{100, 2}, std::nullopt, {}});
      EXPECT_EQ(w.cursor_style(), CursorStyle::ResizeUpDown) << c.what;
    }
  }
}

// Selection wins over hover, and a row that is neither has no surface at all, as opposed to a
// transparent one, so callers can skip the background.
TEST(Surfaces, RowSurfaceByHoverAndSelection) {
  const auto light = theme::Theme::for_appearance(false), dark = theme::Theme::for_appearance(true);
  struct Case {
    const char* what;
    const theme::Theme* theme;
    float h, selected;
    std::optional<Hsla> want;
  };
  // The half-hovered light row expects 0.49 opacity of the background colour, and the fully
  // selected row shows the accent at 12 % whether hovered or not.
  const Case cases[] = {
      {"light, neither", &light, 0, 0, std::nullopt},
      {"dark, neither", &dark, 0, 0, std::nullopt},
      {"light, selected", &light, 0, 1, light.colors.accent.opacity(0.12f)},
      {"dark, selected", &dark, 0, 1, white().opacity(0.08f)},
      {"dark, hovered", &dark, 1, 0, white().opacity(0.045f)},
      {"light, half hovered", &light, 0.5f, 0, light.colors.background.opacity(0.49f)},
      {"light, hovered and selected", &light, 1, 1, light.colors.accent.opacity(0.12f)},
  };
  for (const auto& c : cases) {
    const auto got = ui::row_surface_at(*c.theme, c.h, c.selected);
    // Stops the test on a mismatch, since the next line dereferences both optionals.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (got) expect_color(*got, *c.want, c.what);
  }
}

// The first step of 0.07 s must land inside the ease and the second, 0.17 s in total, after it.
TEST(Surfaces, RowSurfaceEasesInOverItsHover) {
  ControlsHarness c(true);
  std::optional<Hsla> seen;
  // The root builder writes its result to `seen` on each build, so the checks read the value of
  // the latest frame.
  c.open({200, 40}, [&](Window& w, App& app) -> AnyElement {
    auto hover = ui::HoverState::keyed("row", w, app);
    seen = ui::row_surface(hover, w, app, 0);
    return div().id("row").size_full().on_hover(hover.listener());
  });
  EXPECT_FALSE(seen);
  c.move({100, 20});
  c.advance(0.07);
  ASSERT_TRUE(seen);
  EXPECT_GT(seen->a, 0.01f);
  EXPECT_LT(seen->a, 0.045f);
  c.advance(0.1);
  ASSERT_TRUE(seen);
  EXPECT_NEAR(seen->a, 0.045f, 1e-4);
}

TEST(Surfaces, CardWithRadiusZeroHasSquareCornersAndSheetPadsItsCard) {
  ControlsHarness c(false);
  // The root is black and the card light, so a rounded corner would let black through at pixel
  // (20, 20), where the 20 px padding puts the card.
  c.open({200, 120}, [](Window&, App& app) -> AnyElement {
    return div().size_full().bg(black()).p(px(20)).child(
        ui::content_card(div().id("content").w(px(100)).h(px(60)), false, app, 0));
  });
  const QImage img = c.image();
  // The very corner pixel is the card's: nothing rounds it away.
  EXPECT_GT(img.pixelColor(20, 20).red(), 200);
  // The content has the same origin as the card, so the card itself insets nothing.
  EXPECT_EQ(c.bounds({"content"}), (Bounds{{20, 20}, {100, 60}}));

  c.open({300, 200}, [](Window&, App& app) -> AnyElement {
    return div().size_full().child(ui::sheet(div().id("body").w_full().h(px(40)), app));
  });
  // The sheet leaves 16 px on either side, so the body is 300 - 32 = 268 px wide, and it starts 26
  // px down.
  EXPECT_EQ(c.bounds({"body"}), (Bounds{{16, 26}, {268, 40}}));
}

// The arguments are the container, a top inset, the window size, the scroll offset and the
// greatest offset. The thumb's share of the groove is the visible height over the content height.
TEST(Scrollbar, Geometry) {
  using ui::scrollbar::geometry;
  const Size window{400, 600};
  // A container of height 300 at (0, 100), well inside the window.
  const Bounds inner{{0, 100}, {380, 300}};
  EXPECT_FALSE(geometry(inner, 0, window, 0, 0)) << "content that fits";
  // The container's right edge is 380, so the 17 px strip starts at 363. The groove lies 3 px
  // inside it and is 300 - 6 = 294 px long. With 300 of 600 px visible, the thumb is half of that,
  // 147.
  auto g = geometry(inner, 0, window, 0, 300);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->strip, (Bounds{{363, 100}, {17, 300}}));
  EXPECT_EQ(g->groove, (Bounds{{366, 103}, {11, 294}}));
  EXPECT_FLOAT_EQ(g->thumb.size.height, 147);
  EXPECT_FLOAT_EQ(g->thumb.origin.y, 103);

  struct Case {
    const char* what;
    Bounds container;
    float top_inset, s, m;
    float thumb_top, thumb_length;
  };
  // The groove here ends at 103 + 294 = 397, so a 26 px thumb at the end starts at 371. With a 50
  // px inset the groove is 300 - 50 - 6 = 244 long and the thumb half of it, 122. In the window's
  // corner it is 600 - 2 * 10.5 = 579 long, which gives 289.5.
  const Case cases[] = {
      // 100,000 rows of 30 px: the thumb stays 26 px long.
      {"very long list, top", inner, 0, 0, 3e6f - 300, 103, 26},
      {"very long list, end", inner, 0, 3e6f - 300, 3e6f - 300, 397 - 26, 26},
      {"beyond the end clamps", inner, 0, 5e6f, 3e6f - 300, 397 - 26, 26},
      // A 26-px groove and a shorter one: never longer than the groove.
      {"26-px groove", {{0, 100}, {380, 32}}, 0, 50, 1000, 103, 26},
      {"20-px groove", {{0, 100}, {380, 26}}, 0, 50, 1000, 103, 20},
      {"top inset", inner, 50, 0, 300, 153, 122},
      // In the window's top-right corner the groove keeps off the rounded corner.
      {"window corner", {{0, 0}, {400, 600}}, 0, 0, 600, 10.5f, 289.5f},
  };
  for (const auto& c : cases) {
    auto gg = geometry(c.container, c.top_inset, window, c.s, c.m);
    ASSERT_TRUE(gg) << c.what;
    EXPECT_NEAR(gg->thumb.origin.y, c.thumb_top, 1e-3) << c.what;
    EXPECT_NEAR(gg->thumb.size.height, c.thumb_length, 1e-3) << c.what;
    // Whatever the rounding or the minimum length, the thumb must not pass the groove's end.
    EXPECT_LE(gg->thumb.origin.y + gg->thumb.size.height, gg->groove.origin.y + gg->groove.size.height + 1e-3)
        << c.what;
  }
  // A height of 6 px is used up by the 3 px gaps at top and bottom, so the result is empty and not
  // a groove of length zero.
  EXPECT_FALSE(geometry({{0, 100}, {380, 6}}, 0, window, 0, 100)) << "no groove left";
  EXPECT_FALSE(geometry({{0, 100}, {380, 0}}, 0, window, 0, 100)) << "no height";
}

// The bar is fully shown for 0.6 s after the last scroll, then fades over 0.3 s. 0.75 s is
// half-way through the fade and gives 0.5; from 0.9 s on it is exactly 0.
TEST(Scrollbar, OpacityOverTime) {
  using ui::scrollbar::opacity;
  const Instant t0 = Instant{} + std::chrono::hours(1);
  auto at = [&](double s) {
    return t0 + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
  };
  // No recorded scroll means hidden, so a list that has not moved shows no bar.
  EXPECT_EQ(opacity(std::nullopt, t0), 0);
  EXPECT_EQ(opacity(t0, at(0)), 1);
  EXPECT_EQ(opacity(t0, at(0.599)), 1);
  EXPECT_NEAR(opacity(t0, at(0.75)), 0.5, 1e-3);
  EXPECT_GT(opacity(t0, at(0.65)), 0.5);
  EXPECT_EQ(opacity(t0, at(0.9)), 0);
  EXPECT_EQ(opacity(t0, at(5)), 0);
}

// 100,000 rows of 30 px in a 300x400 window, with the scrollbar.
struct LongList {
  // The light appearance matters: thumb_at tells the thumb from the background by darkness.
  ControlsHarness c{false};
  UniformListScrollHandle list;
  // Shared so that the press listener, made anew on each build, can hold its own pointer to one
  // running count.
  std::shared_ptr<int> content_presses = std::make_shared<int>(0);
  std::size_t count;

  // The view captures `this`, so a LongList must stay at the address where it was built. `count`
  // is set before the body opens the window, which reads it.
  explicit LongList(std::size_t n = 100000) : count(n) {
    c.open({300, 400}, [this](Window&, App& app) -> AnyElement {
      return div()
          .size_full()
          .bg(theme::ActiveTheme::theme(app).colors.background)
          .on_mouse_down(MouseButton::Left,
                         [p = content_presses](const MouseDownEvent&, Window&, App&) { ++*p; })
          .child(ui::scrollbar::vertical_scrollbar(
              UniformList("rows", count,
                          [](std::size_t first, std::size_t end, Window&, App&) {
                            // Builds just the range asked for, with the row index as id; a row's
                            // bounds can thus be looked up as {"rows", index} while it is drawn.
                            std::vector<AnyElement> rows;
                            for (auto i = first; i < end; ++i)
                              rows.push_back(div().id(int(i)).h(px(30)).w_full());
                            return rows;
                          })
                  .size_full(),
              "rows", list));
    });
  }
  ScrollHandle handle() const { return list.scroll_handle(); }
  float offset() const { return handle().offset().y; }
  // Positive lines scroll down, which the event expresses as a negative delta. One line moves 20
  // px, so 3 lines give an offset of 60. The frame afterwards brings layout and scrollbar up to
  // date.
  void wheel(float lines) {
    c.w->dispatch_scroll_wheel({{100, 200}, {0, -lines}, true, {}});
    c.frame();
  }
  // A pixel of the thumb's colour at the strip's x.
  bool thumb_at(float x, float y) {
    // Draws an image per call and counts a red below 200 as thumb.
    const QColor px = c.image().pixelColor(int(x), int(y));
    return px.red() < 200;
  }
};

// Follows one scroll through its whole life: shown and still, a fade made of layer frames, then
// hidden with no frames wanted.
TEST(Scrollbar, ShowsOnScrollFollowsTheContentAndFades) {
  LongList l;
  // Not flashed on the first frame: no thumb and the strip lets presses through.
  EXPECT_FALSE(l.thumb_at(289, 4));
  // x = 290 is inside the strip, which covers 283 to 300, so the content's count shows whether the
  // strip took the press.
  l.c.down({290, 200});
  l.c.up({290, 200});
  EXPECT_EQ(*l.content_presses, 1);

  l.wheel(3);
  EXPECT_FLOAT_EQ(l.offset(), 60);
  // The idle thumb: 6 px wide at right - 9, 26 px long near the top.
  EXPECT_TRUE(l.thumb_at(293, 12));
  EXPECT_FALSE(l.thumb_at(289, 12)) << "the idle thumb is thin";
  // 0.5 s is within the 0.6 s hold, so the thumb must look unchanged and ask for no frames.
  l.c.advance(0.5);
  EXPECT_TRUE(l.thumb_at(293, 12));
  EXPECT_FALSE(l.c.w->needs_layer_frame()) << "shown and still: no frames";
  l.c.advance(0.1);  // 0.6 s: the fade starts with one whole frame
  // Then it draws the thumb alone, lighter each frame, building nothing:
  // each frame repaints the thumb's box and matches a whole repaint.
  Window& w = *l.c.w;
  // Taken after the whole frame that starts the fade, so any later rise would mean the fade
  // rebuilt the interface.
  const auto built = w.frame_count();
  const auto g =
      ui::scrollbar::geometry({{0, 0}, {300, 400}}, 0, {300, 400}, l.offset(), l.handle().max_offset().y);
  ASSERT_TRUE(g);
  // The idle thumb's box at scale 1: 6 px wide from 300 - 9 = 291. Damage is later required to
  // stay inside it.
  const QRect thumb = testing::device_of({{291, g->thumb.top()}, {6, g->thumb.size.height}}, 1);
  (void)w.take_damage();
  // The starting picture, taken once earlier damage has been cleared. The loop patches it with
  // damaged areas alone, as a retained screen would be.
  QImage shown = testing::whole_frame(w);
  int lighter = 0, frames = 0;
  // The bound of 40 keeps a fade that does not end from looping for ever; the normal way out is
  // the window asking for a whole frame.
  for (; frames < 40 && !w.needs_draw(); ++frames) {
    ASSERT_TRUE(w.needs_layer_frame()) << frames;
    l.c.app().advance_clock(std::chrono::milliseconds(16));
    l.c.app().run_until_idle();
    // The clock step itself can finish the fade. Then a whole frame is due, and drawing layers
    // would not take the thumb away.
    if (w.needs_draw()) break;
    const int before = qGray(shown.pixel(293, 12));
    w.draw_layers();
    const auto changed = w.take_damage();
    ASSERT_TRUE(changed) << frames;
    const QRect area(changed->x, changed->y, changed->width, changed->height);
    EXPECT_TRUE(thumb.contains(area))
        << frames << ": " << area.x() << "," << area.y() << " " << area.width() << "x" << area.height();
    // Kept to compare with after the patch; QImage copies its pixels on write, so painting into
    // `shown` leaves this one alone.
    const QImage last = shown;
    w.paint_presented(shown, *changed, w.scale_factor(), false);
    EXPECT_TRUE(testing::same_outside(shown, last, area)) << frames;
    // The patched picture must equal a full repaint, which proves that the damage reported was
    // large enough; the check before it proves that nothing outside was touched.
    EXPECT_EQ(shown, testing::whole_frame(w)) << frames;
    lighter += qGray(shown.pixel(293, 12)) > before;
  }
  EXPECT_EQ(w.frame_count(), built) << "the fade built no frame";
  EXPECT_GE(lighter, 10) << "over " << frames << " frames";
  // Steps are 16 ms, so the nineteenth reaches 304 ms, past the 300 ms fade.
  EXPECT_LE(frames, 19) << "the fade ends after 0.3 s";
  // One whole frame at its end takes the thumb away.
  ASSERT_TRUE(w.needs_draw());
  l.c.frame();
  EXPECT_FALSE(l.thumb_at(293, 12));
  EXPECT_FALSE(w.needs_layer_frame());
  l.c.advance(0.1);
  EXPECT_FALSE(w.needs_draw()) << "hidden: no more frames";
  EXPECT_FALSE(w.needs_layer_frame());
  // The strip lets presses through again once hidden.
  l.c.down({290, 200});
  // The first press was counted before the scroll; this second one shows that a hidden strip no
  // longer holds presses back.
  EXPECT_EQ(*l.content_presses, 2);
  l.c.up({290, 200});
}

// A press in the strip outside the thumb moves by one visible height, 400 px here, clamped to the
// range 0 to 800.
TEST(Scrollbar, PagingScrollsByTheVisibleHeightAndStopsAtTheEnd) {
  LongList l(40);  // 1200 px of rows in 400: the maximum offset is 800
  l.wheel(1);
  const float before = l.offset();
  // The wheel has made the bar visible, and resting the pointer on the strip widens the thumb from
  // 6 to 11 px, so it now covers x = 289.
  l.c.move({290, 380});
  EXPECT_TRUE(l.thumb_at(289, 20)) << "hovered: the wide thumb";
  l.c.down({290, 380});
  l.c.up({290, 380});
  // From 20 the press leads to 420. The next would reach 820 and is cut to 800.
  EXPECT_FLOAT_EQ(l.offset(), before + 400);
  EXPECT_EQ(*l.content_presses, 0) << "the strip keeps presses from the content";
  l.c.down({290, 395});
  l.c.up({290, 395});
  EXPECT_FLOAT_EQ(l.offset(), 800);
  // At the end the thumb stops at 389.5, so y = 395 is still below it and counts as paging, not as
  // grabbing the thumb.
  l.c.down({290, 395});
  l.c.up({290, 395});
  EXPECT_FLOAT_EQ(l.offset(), 800) << "stops at the end";
  // Above the thumb pages up.
  l.c.down({290, 10});
  l.c.up({290, 10});
  EXPECT_FLOAT_EQ(l.offset(), 400);
  // The wheel over the strip still scrolls.
  l.c.w->dispatch_scroll_wheel({{290, 200}, {0, -1}, true, {}});
  // One line of 20 px takes 400 to 420, so the strip keeps presses but passes the wheel on.
  l.c.frame();
  EXPECT_FLOAT_EQ(l.offset(), 420);
}

TEST(Scrollbar, DraggingTheThumbOfAVeryLongListPinsAtTheEnds) {
  LongList l;
  const float m = l.handle().max_offset().y;
  EXPECT_FLOAT_EQ(m, 100000 * 30.f - 400);
  // Scrolling first makes the bar visible, since a hidden strip would let the press through. The
  // 20 px shift the thumb by about 0.002 px, so its place can be taken as the top.
  l.wheel(1);
  // The thumb starts at the groove top (10.5 px in the window's corner) and is 26 px long.
  const float grab = 10.5f + 13;
  // Grabs the thumb at its middle; the drag keeps that distance, so the pointer's travel equals
  // the thumb's.
  l.c.move({290, grab});
  l.c.down({290, grab});
  // Moves with the left button reported as held, which is what keeps a drag alive.
  auto drag_to = [&](float y) {
    l.c.w->dispatch_mouse_move({{290, y}, MouseButton::Left, {}});
    l.c.frame();
  };
  // 100 of 353 px gives an offset near 849,700. The tolerance is about 30 px, one row in 100,000.
  drag_to(grab + 100);
  // (free travel 400 - 21 - 26 = 353) 100 px of it.
  EXPECT_NEAR(l.offset(), 100.f / 353 * m, m * 1e-5);
  // Far below the window: the offset must stop at exactly the maximum, without rounding past it.
  drag_to(1000);
  EXPECT_FLOAT_EQ(l.offset(), m);
  // The thumb's bottom lies on the groove's bottom at the end.
  EXPECT_TRUE(l.thumb_at(290, 400 - 10.5f - 1));
  // The thumb covers 363.5 to 389.5 here, so 362.5 is just above it.
  EXPECT_FALSE(l.thumb_at(290, 400 - 10.5f - 27));
  // Rows near the end are drawn.
  EXPECT_TRUE(l.c.w->bounds_of(testing::id_path({"rows", 99999})));
  drag_to(-500);
  EXPECT_FLOAT_EQ(l.offset(), 0);
  // Released outside the window: the next move without the button ends the drag.
  l.c.w->dispatch_mouse_move({{290, 300}, std::nullopt, {}});
  l.c.frame();
  // The button is held again but no new press came before it, so the drag must not resume.
  drag_to(200);
  EXPECT_FLOAT_EQ(l.offset(), 0) << "no longer dragging";
}

TEST(Scrollbar, AScrollingContainerWithAKeyedHandle) {
  ControlsHarness c(true);
  ScrollHandle kept;
  c.open({200, 200}, [&](Window& w, App& app) -> AnyElement {
    // The builder runs on each frame, and a handle made afresh there would lose the offset. The
    // keyed one returns the same state, which the pointer comparison below checks.
    auto handle = ui::scrollbar::keyed_scroll_handle("page-scroll", w, app);
    kept = handle;
    auto column = div().id("page").size_full().flex_col().overflow_y_scroll();
    // Without flex_shrink_0 the column could squeeze its 20 rows into 200 px and leave nothing to
    // scroll. Unshrunk they take 1000 px, so the maximum offset is 800.
    for (int i = 0; i < 20; ++i) std::move(column).child(div().h(px(50)).w_full().flex_shrink_0());
    return div().size_full().child(ui::scrollbar::vertical_scrollbar(std::move(column), handle));
  });
  const auto first = kept.state();
  c.frame();
  EXPECT_EQ(kept.state(), first) << "one handle across frames";
  EXPECT_FLOAT_EQ(kept.max_offset().y, 800);
  c.w->dispatch_scroll_wheel({{100, 100}, {0, -2}, true, {}});
  c.frame();
  EXPECT_FLOAT_EQ(kept.offset().y, 40);
  // The thumb is about 36 px long near the top, so a press at y = 190 pages down by the visible
  // 200 px, from 40 to 240.
  c.down({190, 190});
  c.up({190, 190});
  EXPECT_FLOAT_EQ(kept.offset().y, 240);
}

// g++ 12 at -O3 takes the rows' integer ids for uninitialised strings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(Gallery, ChromeSurfacesAndScrollbar) {
  testing::InterfaceHarness h;
  // The pages read their colours through the theme global, so it is set before the first one is
  // built.
  h.app->set_global(theme::Theme::for_appearance(false));
  auto files = h.gallery("window-chrome", {420, 200}, [](Window& w, App& app) -> AnyElement {
    const auto& t = theme::ActiveTheme::theme(app);
    auto root =
        div()
            .size_full()
            .bg(t.colors.background)
            .child(
                ui::drag_area("titlebar", w, app).absolute().top(px(0)).left(px(0)).right(px(0)).h(px(32)));
    std::move(root).child(ui::CaptionButtons{}.render(w, app));
    std::move(root).child(div().absolute().top(px(48)).left(px(16)).right(px(16)).child(ui::hairline(app)));
    if (auto edges = ui::resize_edges(w, app)) std::move(root).child(std::move(*edges));
    return root;
  });
  EXPECT_EQ(files.size(), 4u);
  files = h.gallery("surfaces", {420, 300}, [](Window& w, App& app) -> AnyElement {
    const auto& t = theme::ActiveTheme::theme(app);
    auto rows = div().flex_col().w_full().p(px(8));
    for (int i = 0; i < 3; ++i) {
      // The index is part of the key, so each row keeps its own hover state.
      auto hover = ui::HoverState::keyed(ElementId("row", i), w, app);
      auto bg = ui::row_surface(hover, w, app, i == 1 ? 1.f : 0.f);
      // The background is set just when there is a surface; the middle row is the selected one,
      // the others have none at rest.
      std::move(rows).child(div().h(px(28)).w_full().rounded(px(6)).when_some(
          bg, [](auto d, Hsla c) { return std::move(d).bg(c); }));
      if (i < 2) std::move(rows).child(ui::hairline(app));
    }
    return div()
        .size_full()
        .flex_col()
        .gap(px(12))
        .bg(t.colors.background)
        .child(ui::sheet(std::move(rows), app))
        .child(div()
                   .flex_row()
                   .gap(px(16))
                   .p_x(px(16))
                   .child(ui::content_card(div().w(px(150)).h(px(60)), false, app, 12))
                   .child(ui::content_card(div().w(px(150)).h(px(60)), true, app, 0)));
  });
  EXPECT_EQ(files.size(), 4u);
  // The caption with the close button hovered.
  const auto gallery_dir = std::filesystem::path(testing::kBuildDir) / "gallery";
  for (bool dark : {false, true})
    for (float scale : {1.f, 2.f}) {
      ControlsHarness c(dark);
      c.open({300, 80}, caption_page);
      // The size stays the same and the scale changes, so a new frame is needed before the
      // button's centre is looked up.
      c.w->resize({300, 80}, scale);
      c.frame();
      c.move(c.centre({"Close"}));
      // Longer than the 0.13 s fade, so the picture shows the finished red.
      c.advance(0.2);
      const auto name = std::string("window-chrome-close-hovered-") + (dark ? "dark@" : "light@") +
                        (scale == 1 ? "1x" : "2x") + ".png";
      // QImage::save creates no folders, so the gallery folder must exist by now or the check
      // fails.
      EXPECT_TRUE(c.image().save(QString::fromStdString((gallery_dir / name).string()), "PNG")) << name;
    }
  // The scrollbar once scrolled, idle and hovered, over a long list.
  const auto dir = std::filesystem::path(testing::kBuildDir) / "gallery";
  for (bool dark : {false, true})
    for (float scale : {1.f, 2.f})
      for (bool hovered : {false, true}) {
        ControlsHarness c(dark);
        UniformListScrollHandle list;
        c.open({240, 200}, [&](Window&, App& app) -> AnyElement {
          const auto& t = theme::ActiveTheme::theme(app);
          return div()
              .size_full()
              .bg(t.colors.background)
              .p(px(12))
              .child(
                  ui::content_card(
                      ui::scrollbar::vertical_scrollbar(
                          UniformList(
                              "rows", 100000,
                              [&app](std::size_t first, std::size_t end, Window&, App&) {
                                std::vector<AnyElement> rows;
                                // The 30 px row holds a 29 px label box, which leaves 1 px for the
                                // hairline under it.
                                for (auto i = first; i < end; ++i)
                                  rows.push_back(
                                      div()
                                          .id(int(i))
                                          .h(px(30))
                                          .w_full()
                                          .p_x(px(12))
                                          .flex()
                                          .items_center()
                                          .child(div()
                                                     .flex_col()
                                                     .w_full()
                                                     .child(div()
                                                                .h(px(29))
                                                                .flex()
                                                                .items_center()
                                                                .text_size(px(13))
                                                                .text_color(theme::ActiveTheme::theme(app)
                                                                                .colors.text_primary)
                                                                .child(text("Row " + std::to_string(i + 1))))
                                                     .child(ui::hairline(app))));
                                return rows;
                              })
                              .size_full(),
                          "rows", list),
                      false, app, 12)
                      .size_full()
                      .overflow_hidden());
        });
        c.w->resize({240, 200}, scale);
        // 40 lines of 20 px scroll 800 px down. The idle picture is taken without moving the clock
        // on, so the bar has not begun to fade.
        c.w->dispatch_scroll_wheel({{100, 100}, {0, -40}, true, {}});
        c.frame();
        // The 12 px padding puts the list's right edge at 228, so x = 222 lies in the strip, which
        // starts at 211.
        if (hovered) c.move({222, 100});
        const auto name = std::string("scrollbar-") + (hovered ? "hovered-" : "idle-") +
                          (dark ? "dark@" : "light@") + (scale == 1 ? "1x" : "2x") + ".png";
        EXPECT_TRUE(c.image().save(QString::fromStdString((dir / name).string()), "PNG")) << name;
      }
}
#pragma GCC diagnostic pop

}  // namespace
}  // namespace tavrin
