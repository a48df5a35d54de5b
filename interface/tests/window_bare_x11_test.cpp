// A frameless window on an X server where no window manager runs: nothing
// takes its moves and resizes over, so it follows the pointer itself.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>

#include "core/support/process.h"
#include "interface/framework/platform_window.h"
#include "testing/interface_harness.h"
#include "testing/x11_suite.h"

namespace tavrin::framework {
namespace {

using namespace std::chrono_literals;

class BareX11Window : public tavrin_testing::X11SuiteTest {
 protected:
  static void SetUpTestSuite() {
    X11SuiteTest::SetUpTestSuite();
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  }

  static bool wait_for(App& app, const std::function<bool()>& done) {
    return testing::process_events_until(app, done, 5000);
  }
  static bool xdotool(const std::vector<std::string>& arguments) {
    auto ran = display().xdotool(arguments);
    if (!ran) ADD_FAILURE() << ran.error();
    return ran.has_value();
  }
  // The window's place and size as the X server has them.
  static QRect on_server(QWindow* w) {
    tavrin_core::support::ProcessOptions options;
    options.env = {{"DISPLAY", display().name()}};
    options.timeout = 5s;
    auto r = tavrin_core::support::run_process({"xwininfo", "-id", std::to_string(w->winId())}, options);
    if (!r || !r->success()) return {};
    std::map<std::string, int> got;
    std::istringstream lines(r->out);
    for (std::string line; std::getline(lines, line);) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string key = line.substr(0, colon);
      key.erase(0, key.find_first_not_of(' '));
      try {
        got[key] = std::stoi(line.substr(colon + 1));
      } catch (const std::exception&) {
      }
    }
    return {got["Absolute upper-left X"], got["Absolute upper-left Y"], got["Width"], got["Height"]};
  }
};

TEST_F(BareX11Window, MovesResizesAndZoomsItselfAndEscapePutsItBack) {
  testing::InterfaceHarness h;
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  WindowOptions o;
  o.kind = WindowKind::Floating;
  o.server_decorations = false;
  o.bounds = {{100, 100}, {300, 200}};
  o.minimum_size = Size{200, 150};
  o.title = "tavrin bare x11 test";
  Window* self = nullptr;
  auto& w = h.app->open_window(o, [&self](Window&, App&) -> AnyElement {
    return div()
        .size_full()
        .child(div().id("caption").absolute().left(px(0)).top(px(0)).w_full().h(px(30)).on_mouse_down(
            MouseButton::Left, [&self](const MouseDownEvent&, Window&, App&) { self->start_move(); }))
        .child(div().id("grip").absolute().left(px(0)).top(px(188)).size(px(12)).on_mouse_down(
            MouseButton::Left,
            [&self](const MouseDownEvent&, Window&, App&) { self->start_resize(ResizeEdge::BottomLeft); }));
  });
  self = &w;
  QWindow* qw = w.platform()->qwindow();
  ASSERT_TRUE(wait_for(*h.app, [&] { return qw->isExposed() && w.frame_count() > 0; }));
  ASSERT_TRUE(wait_for(*h.app, [&] { return on_server(qw) == QRect(100, 100, 300, 200); }))
      << "placed at " << on_server(qw).x() << "," << on_server(qw).y();
  // Nothing could bring a minimised window back.
  EXPECT_FALSE(w.facts().can_minimize);
  EXPECT_TRUE(w.facts().can_maximize);
  const std::string id = std::to_string(qw->winId());
  // Presses at `at` in the window, moves with the button held through each
  // of `to` (on the screen), and lets go unless `keep_held`.
  auto drag = [&](QPoint at, std::vector<QPoint> to, bool keep_held = false) {
    ASSERT_TRUE(xdotool(
        {"mousemove", "--window", id, std::to_string(at.x()), std::to_string(at.y()), "mousedown", "1"}));
    for (const QPoint& p : to)
      ASSERT_TRUE(xdotool({"mousemove", std::to_string(p.x()), std::to_string(p.y())}));
    if (!keep_held) {
      ASSERT_TRUE(xdotool({"mouseup", "1"}));
    }
  };

  // The caption moves the window by what the pointer moved.
  drag({50, 15}, {{160, 125}, {200, 150}, {270, 195}});
  EXPECT_TRUE(wait_for(*h.app, [&] { return on_server(qw) == QRect(220, 180, 300, 200); }))
      << "at " << on_server(qw).x() << "," << on_server(qw).y();

  // The bottom-left grip moves the left and bottom edges, and the window
  // keeps its smallest size however far the pointer goes.
  drag({5, 194}, {{195, 404}, {175, 424}});
  EXPECT_TRUE(wait_for(*h.app, [&] { return on_server(qw) == QRect(170, 180, 350, 250); }))
      << "at " << on_server(qw).x() << "," << on_server(qw).y() << " " << on_server(qw).width() << "x"
      << on_server(qw).height();
  EXPECT_TRUE(wait_for(*h.app, [&] { return w.viewport_size() == Size{350, 250}; }));
  drag({5, 194}, {{600, 100}});
  EXPECT_TRUE(wait_for(*h.app, [&] { return on_server(qw) == QRect(320, 180, 200, 150); }))
      << "at " << on_server(qw).x() << "," << on_server(qw).y() << " " << on_server(qw).width() << "x"
      << on_server(qw).height();

  // Escape during a move puts the window back, and what the pointer does
  // after it moves the window no more.
  drag({50, 15}, {{430, 260}}, /*keep_held=*/true);
  ASSERT_TRUE(wait_for(*h.app, [&] { return on_server(qw) == QRect(380, 245, 200, 150); }))
      << "at " << on_server(qw).x() << "," << on_server(qw).y();
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  EXPECT_TRUE(wait_for(*h.app, [&] { return on_server(qw) == QRect(320, 180, 200, 150); }))
      << "at " << on_server(qw).x() << "," << on_server(qw).y();
  ASSERT_TRUE(xdotool({"mousemove", "450", "300", "mouseup", "1"}));
  // A later move shows everything before it has been taken.
  drag({50, 15}, {{380, 205}});
  EXPECT_TRUE(wait_for(*h.app, [&] { return on_server(qw) == QRect(330, 190, 200, 150); }))
      << "at " << on_server(qw).x() << "," << on_server(qw).y();

  // Zoom fills the screen, and zooming again puts the window back.
  const QRect screen = qw->screen()->availableGeometry();
  ASSERT_FALSE(w.is_zoomed());
  w.zoom();
  EXPECT_TRUE(w.is_zoomed());
  EXPECT_TRUE(wait_for(*h.app, [&] { return on_server(qw) == screen; }))
      << "zoomed to " << on_server(qw).width() << "x" << on_server(qw).height();
  EXPECT_TRUE(
      wait_for(*h.app, [&] { return w.facts().maximized && w.viewport_size().width == screen.width(); }));
  w.zoom();
  EXPECT_FALSE(w.is_zoomed());
  EXPECT_TRUE(wait_for(*h.app, [&] { return on_server(qw) == QRect(330, 190, 200, 150); }));
  // A drag from the caption of a zoomed window leaves it unzoomed where it
  // was dragged.
  w.zoom();
  ASSERT_TRUE(wait_for(*h.app, [&] { return on_server(qw) == screen; }));
  drag({50, 15}, {{60, 35}});
  EXPECT_TRUE(wait_for(*h.app, [&] { return on_server(qw).topLeft() == screen.topLeft() + QPoint(10, 20); }));
  EXPECT_FALSE(w.is_zoomed());
}

}  // namespace
}  // namespace tavrin::framework
