// Window kinds and options as Qt top-levels (offscreen), closed-window
// notices and displays.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "interface/framework/display.h"
#include "interface/framework/platform_window.h"
#include "testing/interface_harness.h"

namespace tavrin::framework {
namespace {

// A root with nothing in it, for tests that look only at the window around it.
AnyElement empty(Window&, App&) { return div(); }

TEST(WindowOptions, KindsAndDecorationsBecomeWindowFlags) {
  testing::InterfaceHarness h;
  struct Case {
    const char* name;
    WindowKind kind;
    bool server_decorations;
    bool focus;
    Qt::WindowFlags set;
    Qt::WindowFlags clear;
  };
  // A flag in neither column is not checked. Both pop-up rows ask for server decorations and must
  // come out frameless all the same: for that kind the option has no say.
  const std::vector<Case> cases = {
      {"normal", WindowKind::Normal, true, true, Qt::Window,
       Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus},
      {"normal, own title bar", WindowKind::Normal, false, true, Qt::FramelessWindowHint,
       Qt::WindowStaysOnTopHint},
      {"floating", WindowKind::Floating, true, true, Qt::WindowStaysOnTopHint, Qt::FramelessWindowHint},
      {"pop-up", WindowKind::PopUp, true, true, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint,
       Qt::WindowDoesNotAcceptFocus},
      {"pop-up that takes no focus",
       WindowKind::PopUp,
       true,
       false,
       Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowOptions o;
    o.kind = c.kind;
    o.server_decorations = c.server_decorations;
    o.focus = c.focus;
    o.bounds = {{10, 20}, {200, 100}};
    o.minimum_size = Size{150, 80};
    auto& w = h.app->open_window(o, empty);
    QWindow* qw = w.platform()->qwindow();
    ASSERT_NE(qw, nullptr);
    EXPECT_EQ(w.kind(), c.kind);
    EXPECT_FALSE(w.is_layer_surface());
    // Comparing with the whole mask requires every flag in `set`; testing for non-zero would pass
    // with just one of them.
    EXPECT_EQ(qw->flags() & c.set, c.set);
    EXPECT_EQ(qw->flags() & c.clear, Qt::WindowFlags{});
    EXPECT_EQ(qw->minimumSize(), QSize(150, 80));
    EXPECT_EQ(w.bounds(), (Bounds{{10, 20}, {200, 100}}));
    // Each case closes its window and lets the app settle before the next opens.
    h.app->close_window(w);
    h.app->run_until_idle();
  }
}

TEST(WindowOptions, SizeAndInputRegionOfAPlatformWindow) {
  testing::InterfaceHarness h;
  WindowOptions o;
  o.bounds = {{0, 0}, {300, 200}};
  auto& w = h.app->open_window(o, empty);
  w.set_size({320, 240});
  EXPECT_EQ(w.bounds().size, (Size{320, 240}));
  // The region runs from x = 10.5 to 110.7. Rounded outwards that is 10 to 111, hence the width of
  // 101 in the mask below; rounding inwards would lose clicks along the edges.
  w.set_input_region(std::vector<Bounds>{{{10.5f, 0}, {100.2f, 50}}});
  ASSERT_TRUE(w.input_region());
  // Rounded outwards to whole pixels.
  EXPECT_EQ(w.platform()->qwindow()->mask(), QRegion(10, 0, 101, 50));
  // An empty region takes no clicks anywhere in the window.
  w.set_input_region(std::vector<Bounds>{});
  // Qt takes an empty mask to mean no mask at all, so "no clicks" has to be a region that is not
  // empty but lies wholly outside the window.
  const QRegion none = w.platform()->qwindow()->mask();
  EXPECT_FALSE(none.isEmpty());
  EXPECT_FALSE(none.intersects(QRect(0, 0, 320, 240)));
  // Without a region the mask is empty again, and the whole window takes clicks.
  w.set_input_region(std::nullopt);
  EXPECT_FALSE(w.input_region());
  EXPECT_TRUE(w.platform()->qwindow()->mask().isEmpty());
}

TEST(WindowOptions, HeadlessWindowsResizeThemselvesAndIgnoreWindowManagement) {
  testing::InterfaceHarness h;
  auto& w = h.open({300, 200}, empty);
  // There is no platform window behind this one, so the four calls must simply do nothing; the
  // zoom must not even set its flag.
  w.start_move();
  w.start_resize(ResizeEdge::Left);
  w.zoom();
  w.minimize();
  EXPECT_FALSE(w.is_zoomed());
  // With no window system to answer, the new size holds at once for both the viewport and the
  // bounds.
  w.set_size({120, 90});
  EXPECT_EQ(w.viewport_size(), (Size{120, 90}));
  EXPECT_EQ(w.bounds(), (Bounds{{0, 0}, {120, 90}}));
  EXPECT_FALSE(w.display());
}

TEST(WindowOptions, ClosedNoticesComeOnceAndEndWithTheirSubscription) {
  testing::InterfaceHarness h;
  auto& a = h.open({100, 100}, empty);
  auto& b = h.open({100, 100}, empty);
  int a_closed = 0, b_closed = 0;
  auto sa = a.on_closed([&](App&) { ++a_closed; });
  auto sb = b.on_closed([&](App&) { ++b_closed; });
  // Assigning an empty subscription ends the one held, so closing `b` below must not be counted.
  sb = {};
  {
    // Outside an update a close happens at once: the second close of `a`
    // must come while the first still waits, or it would read a freed window.
    App::UpdateScope update(*h.app);
    h.app->close_window(a);
    h.app->close_window(a);
    h.app->close_window(b);
  }
  // The closes put off by the scope are carried out by now: two requests for `a` gave one notice,
  // and `b` went without one.
  h.app->run_until_idle();
  EXPECT_EQ(a_closed, 1);
  EXPECT_EQ(b_closed, 0);
  EXPECT_TRUE(h.app->windows().empty());
}

TEST(Displays, ReportTheScreensBoundsAndVisibleBounds) {
  testing::InterfaceHarness h;
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  auto all = displays();
  // Fatal, because `all[0]` is read below and needs at least one display.
  ASSERT_EQ(all.size(), static_cast<std::size_t>(QGuiApplication::screens().size()));
  const QRect g = screen->geometry(), v = screen->availableGeometry();
  EXPECT_EQ(all[0].bounds, (Bounds{{float(g.x()), float(g.y())}, {float(g.width()), float(g.height())}}));
  EXPECT_EQ(all[0].visible_bounds,
            (Bounds{{float(v.x()), float(v.y())}, {float(v.width()), float(v.height())}}));
  // The primary screen comes first in the list, and `primary_display()` returns the same entry.
  EXPECT_TRUE(all[0].primary);
  EXPECT_EQ(all[0].name, screen->name().toStdString());
  EXPECT_EQ(primary_display(), all[0]);
  EXPECT_EQ(compositor_name(), "offscreen");
  // Default options name no display, yet the window must report the one it landed on.
  WindowOptions o;
  auto& w = h.app->open_window(o, empty);
  ASSERT_TRUE(w.display());
  EXPECT_EQ(w.display()->id, all[0].id);
}

}  // namespace
}  // namespace tavrin::framework
