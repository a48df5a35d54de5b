// A real top-level on an X server with a window manager: input from XTEST
// goes through Qt into the same dispatch the other tests drive directly.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>

#include "interface/framework/platform_window.h"
#include "testing/interface_harness.h"
#include "testing/xvfb_display.h"

namespace tavrin::framework {
namespace {

TAVRIN_ACTION(Save, "editor::Save");

std::unique_ptr<testing::XvfbDisplay>& display() {
  static std::unique_ptr<testing::XvfbDisplay> d;
  return d;
}

class X11Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto d = testing::XvfbDisplay::start(true);
    if (!d) {
      skip_reason() = d.error();
      return;
    }
    display() = std::move(*d);
    ::setenv("DISPLAY", display()->display().c_str(), 1);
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

  // Processes events until `done` or the limit.
  static bool wait_for(App& app, const std::function<bool()>& done, int ms = 5000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      app.run_until_idle();
    }
    return true;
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
  ASSERT_TRUE(testing::run_bounded({"xdotool", "mousemove", "--window", id, "90", "90"}));
  ASSERT_TRUE(wait_for(*h.app, [&] { return w.cursor_style() == CursorStyle::PointingHand; }));
  ASSERT_TRUE(testing::run_bounded({"xdotool", "click", "1"}));
  EXPECT_TRUE(wait_for(*h.app, [&] { return *clicks == 1; }));
  // A press outside the button is no click.
  ASSERT_TRUE(testing::run_bounded({"xdotool", "mousemove", "--window", id, "250", "150", "click", "1"}));
  wait_for(
      *h.app, [] { return false; }, 200);
  EXPECT_EQ(*clicks, 1);

  ASSERT_TRUE(wait_for(*h.app, [&] { return qw->isActive(); }))
      << "the window manager never activated the window";
  ASSERT_TRUE(testing::run_bounded({"xdotool", "key", "--delay", "30", "ctrl+s"}));
  EXPECT_TRUE(wait_for(*h.app, [&] { return *saves == 1; }));
}

}  // namespace
}  // namespace tavrin::framework
