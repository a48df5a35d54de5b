// A real top-level on an X server with a window manager: input from XTEST
// goes through Qt into the same dispatch the other tests drive directly.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>

#include "core/support/process.h"
#include "interface/framework/display.h"
#include "interface/framework/platform_window.h"
#include "testing/interface_harness.h"
#include "testing/x11_display.h"

namespace tavrin::framework {
namespace {

TAVRIN_ACTION(Save, "editor::Save");

std::unique_ptr<tavrin_testing::X11Display>& display() {
  static std::unique_ptr<tavrin_testing::X11Display> d;
  return d;
}

// Runs an X client against the test's display; false when it fails.
bool run(const std::vector<std::string>& argv) {
  auto ran = display()->run(argv);
  if (!ran) ADD_FAILURE() << ran.error();
  return ran.has_value();
}

class X11Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto d = tavrin_testing::X11Display::start({.window_manager = true});
    if (!d) {
      skip_reason() = d.error();
      return;
    }
    display() = std::move(*d);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No session bus: nothing may start one that outlives the test.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  }
  static void TearDownTestSuite() {}
  static std::string& skip_reason() {
    static std::string r;
    return r;
  }
  void SetUp() override {
    if (!display()) GTEST_SKIP() << "no X display: " << skip_reason();
  }

  static bool wait_for(App& app, const std::function<bool()>& done, int ms = 5000) {
    return testing::process_events_until(app, done, ms);
  }
};

TEST_F(X11Window, ClicksAndKeysFromTheServerReachTheElements) {
  testing::InterfaceHarness h;
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  auto clicks = std::make_shared<int>(0);
  auto saves = std::make_shared<int>(0);
  FocusHandle focus = h.app->focus_handle();
  h.app->bind_keys({KeyBinding("ctrl-s", Save{}, "Editor")});
  WindowOptions o;
  o.bounds = {{100, 100}, {300, 200}};
  o.title = "tavrin x11 test";
  auto& w = h.app->open_window(o, [=](Window&, App&) -> AnyElement {
    return div()
        .id("editor")
        .size_full()
        .key_context("Editor")
        .track_focus(focus)
        .on_action<Save>([saves](const Save&, Window&, App&) { ++*saves; })
        .child(div()
                   .id("button")
                   .absolute()
                   .left(px(50))
                   .top(px(50))
                   .size(px(80))
                   .bg(rgb(0x84997A))
                   .cursor_pointer()
                   .on_click([clicks](const ClickEvent&, Window&, App&) { ++*clicks; }));
  });
  focus.focus(w);
  QWindow* qw = w.platform()->qwindow();
  ASSERT_TRUE(wait_for(*h.app, [&] { return qw->isExposed() && w.frame_count() > 0; }))
      << "window never exposed: " << qw->isVisible() << qw->isExposed() << w.frame_count();
  const std::string id = std::to_string(qw->winId());
  ASSERT_TRUE(run({"xdotool", "mousemove", "--window", id, "90", "90"}));
  ASSERT_TRUE(wait_for(*h.app, [&] { return w.cursor_style() == CursorStyle::PointingHand; }));
  ASSERT_TRUE(run({"xdotool", "click", "1"}));
  EXPECT_TRUE(wait_for(*h.app, [&] { return *clicks == 1; }));
  // A press outside the button is no click.
  ASSERT_TRUE(run({"xdotool", "mousemove", "--window", id, "250", "150", "click", "1"}));
  wait_for(
      *h.app, [] { return false; }, 200);
  EXPECT_EQ(*clicks, 1);

  ASSERT_TRUE(wait_for(*h.app, [&] { return qw->isActive(); }))
      << "the window manager never activated the window";
  ASSERT_TRUE(run({"xdotool", "key", "--delay", "30", "ctrl+s"}));
  EXPECT_TRUE(wait_for(*h.app, [&] { return *saves == 1; }));
}

// What an X tool prints about the window (xprop, xwininfo).
std::string x_tool(std::vector<std::string> argv) {
  auto r = tavrin_core::support::run_process(argv, {{}, std::chrono::seconds(5)});
  return r && r->success() ? r->out : std::string{};
}

QRect geometry_of(QWindow* w) { return w->geometry(); }

TEST_F(X11Window, AFramelessTransparentFloatingWindowMovesResizesAndZooms) {
  testing::InterfaceHarness h;
  WindowOptions o;
  o.kind = WindowKind::Floating;
  o.server_decorations = false;
  o.transparent = true;
  o.bounds = {{100, 100}, {300, 200}};
  o.title = "tavrin chrome test";
  Window* self = nullptr;
  auto& w = h.app->open_window(o, [&self](Window&, App&) -> AnyElement {
    return div()
        .size_full()
        .child(div()
                   .id("caption")
                   .absolute()
                   .left(px(0))
                   .top(px(0))
                   .w_full()
                   .h(px(30))
                   .bg(rgb(0x336699))
                   .on_mouse_down(MouseButton::Left,
                                  [&self](const MouseDownEvent&, Window&, App&) { self->start_move(); }))
        .child(div()
                   .id("grip")
                   .absolute()
                   .right(px(0))
                   .bottom(px(0))
                   .size(px(12))
                   .bg(rgb(0x993333))
                   .on_mouse_down(MouseButton::Left, [&self](const MouseDownEvent&, Window&, App&) {
                     self->start_resize(ResizeEdge::BottomRight);
                   }));
  });
  self = &w;
  QWindow* qw = w.platform()->qwindow();
  // Presses at `at` in the window (whose origin is `origin`), moves four
  // steps of `step` with the button held, and lets go.
  auto drag = [&](const std::string& id, QPoint at, QPoint origin, QPoint step) {
    ASSERT_TRUE(run({"xdotool", "mousemove", "--window", id, std::to_string(at.x()), std::to_string(at.y()),
                     "mousedown", "1"}));
    ASSERT_TRUE(wait_for(*h.app, [&] { return w.mouse_position() == Point{float(at.x()), float(at.y())}; }));
    testing::process_events_for(*h.app, 150);
    for (int i = 1; i <= 4; ++i) {
      const QPoint p = origin + at + step * i;
      ASSERT_TRUE(run({"xdotool", "mousemove", std::to_string(p.x()), std::to_string(p.y())}));
      testing::process_events_for(*h.app, 50);
    }
    ASSERT_TRUE(run({"xdotool", "mouseup", "1"}));
  };
  ASSERT_TRUE(wait_for(*h.app, [&] { return qw->isExposed() && w.frame_count() > 0; }));
  const std::string id = std::to_string(qw->winId());

  // No frame from the window manager, kept above, with an alpha channel.
  EXPECT_TRUE(wait_for(*h.app, [&] { return qw->frameGeometry() == qw->geometry(); }))
      << "framed: " << qw->frameMargins().top();
  EXPECT_NE(x_tool({"xprop", "-id", id, "_NET_WM_STATE"}).find("_NET_WM_STATE_ABOVE"), std::string::npos);
  EXPECT_NE(x_tool({"xwininfo", "-id", id}).find("Depth: 32"), std::string::npos);

  // Dragging the caption moves the window with the pointer.
  const QRect before = geometry_of(qw);
  drag(id, {50, 15}, before.topLeft(), {30, 20});
  EXPECT_TRUE(
      wait_for(*h.app, [&] { return geometry_of(qw).topLeft() == before.topLeft() + QPoint(120, 80); }))
      << "at " << geometry_of(qw).x() << "," << geometry_of(qw).y() << " from " << before.x() << ","
      << before.y();
  EXPECT_EQ(geometry_of(qw).size(), before.size());

  // Dragging the grip resizes it from the bottom-right edge.
  const QRect moved = geometry_of(qw);
  drag(id, {294, 194}, moved.topLeft(), {15, 10});
  EXPECT_TRUE(wait_for(*h.app, [&] { return geometry_of(qw).size() == QSize(360, 240); }))
      << "size " << geometry_of(qw).width() << "x" << geometry_of(qw).height();
  EXPECT_EQ(geometry_of(qw).topLeft(), moved.topLeft());
  EXPECT_TRUE(wait_for(*h.app, [&] { return w.viewport_size() == Size{360, 240}; }));

  // Zoom fills the visible part of the display, and zooming again restores it.
  const QRect resized = geometry_of(qw);
  w.zoom();
  const auto display = w.display();
  ASSERT_TRUE(display);
  const auto& area = display->visible_bounds;
  EXPECT_TRUE(wait_for(
      *h.app,
      [&] { return w.is_zoomed() && w.bounds().size == area.size && w.viewport_size() == area.size; }))
      << "zoomed to " << w.bounds().size.width << "x" << w.bounds().size.height;
  w.zoom();
  EXPECT_TRUE(wait_for(*h.app, [&] { return !w.is_zoomed() && geometry_of(qw) == resized; }));
}

TEST_F(X11Window, AnInputRegionLetsClicksThroughOutsideIt) {
  testing::InterfaceHarness h;
  auto below = std::make_shared<int>(0);
  auto above = std::make_shared<int>(0);
  auto root_of = [](std::shared_ptr<int> count, std::uint32_t colour) {
    return [count, colour](Window&, App&) -> AnyElement {
      return div()
          .size_full()
          .bg(rgb(colour))
          .on_mouse_down(MouseButton::Left, [count](const MouseDownEvent&, Window&, App&) { ++*count; });
    };
  };
  WindowOptions back;
  back.bounds = {{200, 200}, {400, 300}};
  back.server_decorations = false;
  auto& under = h.app->open_window(back, root_of(below, 0x202020));
  WindowOptions front;
  front.kind = WindowKind::PopUp;
  front.focus = false;
  front.bounds = {{200, 200}, {400, 300}};
  auto& panel = h.app->open_window(front, root_of(above, 0x84997a));
  QWindow* qu = under.platform()->qwindow();
  QWindow* qp = panel.platform()->qwindow();
  ASSERT_TRUE(
      wait_for(*h.app, [&] { return qu->isExposed() && qp->isExposed() && panel.frame_count() > 0; }));
  // Only the left quarter takes clicks.
  panel.set_input_region(std::vector<Bounds>{{{0, 0}, {100, 300}}});
  EXPECT_EQ(panel.input_region()->size(), 1u);
  auto click_at = [&](int x, int y) {
    ASSERT_TRUE(run({"xdotool", "mousemove", std::to_string(qp->geometry().x() + x),
                     std::to_string(qp->geometry().y() + y), "click", "1"}));
  };
  click_at(50, 100);
  EXPECT_TRUE(wait_for(*h.app, [&] { return *above == 1; }));
  click_at(300, 100);
  EXPECT_TRUE(wait_for(*h.app, [&] { return *below == 1; })) << "the click did not pass through";
  EXPECT_EQ(*above, 1);

  // An empty region lets every click through; no region takes them all again.
  panel.set_input_region(std::vector<Bounds>{});
  click_at(50, 100);
  EXPECT_TRUE(wait_for(*h.app, [&] { return *below == 2; }));
  panel.set_input_region(std::nullopt);
  click_at(300, 100);
  EXPECT_TRUE(wait_for(*h.app, [&] { return *above == 2; }));
  EXPECT_EQ(*below, 2);
}

TEST_F(X11Window, DisplaysReportTheirBoundsAndTheAreaPanelsLeave) {
  testing::InterfaceHarness h;
  EXPECT_EQ(compositor_name(), "X11");
  auto all = displays();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].primary);
  EXPECT_EQ(all[0].bounds, (Bounds{{0, 0}, {1280, 800}}));
  EXPECT_EQ(primary_display(), all[0]);

  // A dock reserving 40 px at the bottom: the window manager shrinks the work area.
  WindowOptions o;
  o.bounds = {{0, 760}, {1280, 40}};
  o.server_decorations = false;
  o.focus = false;
  auto& dock = h.app->open_window(o, [](Window&, App&) -> AnyElement { return div().size_full(); });
  QWindow* qd = dock.platform()->qwindow();
  ASSERT_TRUE(wait_for(*h.app, [&] { return qd->isExposed(); }));
  const std::string id = std::to_string(qd->winId());
  ASSERT_TRUE(
      run({"xprop", "-id", id, "-f", "_NET_WM_STRUT", "32c", "-set", "_NET_WM_STRUT", "0, 0, 0, 40"}));
  EXPECT_TRUE(wait_for(*h.app,
                       [&] {
                         auto d = primary_display();
                         return d && d->visible_bounds == Bounds{{0, 0}, {1280, 760}};
                       }))
      << "visible " << primary_display()->visible_bounds.size.height;
  EXPECT_EQ(primary_display()->bounds, (Bounds{{0, 0}, {1280, 800}}));
  ASSERT_TRUE(dock.display());
  EXPECT_EQ(dock.display()->id, all[0].id);
}

TEST_F(X11Window, ClosingThroughTheWindowManagerClosesTheWindow) {
  testing::InterfaceHarness h;
  WindowOptions o;
  o.bounds = {{100, 100}, {300, 200}};
  o.title = "tavrin close test";
  auto& w = h.app->open_window(o, [](Window&, App&) -> AnyElement { return div().size_full(); });
  int closed = 0;
  auto sub = w.on_closed([&](App&) { ++closed; });
  QWindow* qw = w.platform()->qwindow();
  ASSERT_TRUE(wait_for(*h.app, [&] { return qw->isExposed() && qw->isActive(); }));
  // Openbox closes the active window on alt-F4 (WM_DELETE_WINDOW). On a busy
  // machine the window manager may take the focus late: the key goes again.
  const std::string id = std::to_string(qw->winId());
  for (int attempt = 0; attempt < 3 && closed == 0; ++attempt) {
    (void)display()->run({"xdotool", "windowactivate", "--sync", id});
    ASSERT_TRUE(run({"xdotool", "key", "--delay", "30", "alt+F4"}));
    wait_for(
        *h.app, [&] { return closed > 0; }, 2000);
  }
  EXPECT_TRUE(wait_for(*h.app, [&] { return closed == 1; }));
  EXPECT_TRUE(h.app->windows().empty());
}

}  // namespace
}  // namespace tavrin::framework
