// The main window on an X server with a window manager (openbox), a real
// core and the desktop portal's appearance on a private bus: it opens at
// its size, keeps its minimum, follows light and dark while open, moves
// the focus with Tab from real key presses, and closing it leaves the
// application running.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "interface/framework/platform_window.h"
#include "interface/tests/main_window_fixture.h"
#include "testing/dbus_session.h"
#include "testing/fake_settings_portal.h"
#include "testing/x11_display.h"

namespace tavrin::features::main_window {
namespace {

using namespace framework;

struct Desktop {
  std::unique_ptr<tavrin_testing::X11Display> display;
  std::unique_ptr<tavrin_testing::DbusSession> bus;
  std::unique_ptr<testing::FakeSettingsPortal> portal;
  std::string skip;
};
Desktop& desktop() {
  static Desktop d;
  return d;
}

class MainWindowOnX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto& d = desktop();
    auto display = tavrin_testing::X11Display::start({.window_manager = true});
    if (!display) {
      d.skip = display.error();
      return;
    }
    d.display = std::move(*display);
    auto bus = tavrin_testing::DbusSession::start(false);
    if (!bus) {
      d.skip = bus.error();
      return;
    }
    d.bus = std::move(*bus);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    testing::qt_application();
    // Qt keeps this connection for the process, whatever the core's home
    // later sets as the bus address.
    if (!QDBusConnection::sessionBus().isConnected()) {
      d.skip = "the private session bus is not reachable";
      return;
    }
    d.portal = std::make_unique<testing::FakeSettingsPortal>(d.bus->address());
    if (!d.portal->serve()) d.skip = "the fake settings portal could not take its name";
  }
  // The portal goes while Qt's bus connection still stands, the bus before
  // the X server.
  static void TearDownTestSuite() {
    auto& d = desktop();
    d.portal.reset();
    d.bus.reset();
    d.display.reset();
  }
  void SetUp() override {
    if (!desktop().skip.empty() || !desktop().portal) GTEST_SKIP() << "no desktop: " << desktop().skip;
    f = std::make_unique<testing::MainWindowFixture>();
  }
  void TearDown() override {
    if (handle) {
      if (Window* w = handle->get()) f->app().close_window(*w);
    }
    if (f) f->app().run_until_idle();
    f.reset();
  }

  bool wait_for(const std::function<bool()>& done, int ms = 5000) {
    return testing::process_events_until(f->app(), done, ms);
  }
  void settle(int ms = 200) { testing::process_events_for(f->app(), ms); }
  void xdotool(const std::vector<std::string>& args) {
    auto r = desktop().display->xdotool(args);
    ASSERT_TRUE(r) << r.error();
  }

  Window& open_main() {
    handle = open(f->app(), f->state);
    EXPECT_TRUE(handle);
    Window* w = handle->get();
    qw = w->platform()->qwindow();
    EXPECT_TRUE(wait_for([&] { return qw->isExposed() && w->frame_count() > 1; }));
    wid = std::to_string(qw->winId());
    return *w;
  }
  QColor pixel(Window& w, Point p) {
    w.draw();
    return w.render_to_image()->image().pixelColor(int(p.x), int(p.y));
  }

  std::unique_ptr<testing::MainWindowFixture> f;
  std::optional<WindowHandle> handle;
  QWindow* qw = nullptr;
  std::string wid;
};

TEST_F(MainWindowOnX11, OpensAtItsSizeKeepsItsMinimumAndClosingLeavesTheAppRunning) {
  ASSERT_TRUE(f->s().snapshot.is_onboarding);
  Window& first = open_main();
  EXPECT_EQ(qw->size(), QSize(900, 700));
  const QRect area = qw->screen()->availableGeometry();
  EXPECT_NEAR(qw->geometry().center().x(), area.center().x(), 40);
  EXPECT_NEAR(qw->geometry().center().y(), area.center().y(), 40);
  EXPECT_EQ(qw->minimumSize(), QSize(700, 550));
  EXPECT_EQ(first.facts().decorations, DecorationMode::Client);

  // The window manager keeps the minimum.
  xdotool({"windowsize", wid, "300", "300"});
  settle(400);
  EXPECT_GE(qw->width(), 700);
  EXPECT_GE(qw->height(), 550);

  // The caption's close button closes it; the application goes on.
  const auto close_id = first.global_id_for(ElementId("Close"));
  ASSERT_TRUE(close_id);
  const Point close = first.bounds_of(*close_id)->center();
  xdotool({"mousemove", "--window", wid, std::to_string(int(close.x)), std::to_string(int(close.y))});
  ASSERT_TRUE(wait_for([&] {
    return first.mouse_position() == Point{float(int(close.x)), float(int(close.y))};
  }));
  xdotool({"click", "1"});
  EXPECT_TRUE(wait_for([&] { return !handle->get(); }));
  EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
  bool ran = false;
  f->app().post([&] { ran = true; });
  EXPECT_TRUE(wait_for([&] { return ran; }));

  // Opened again after onboarding: the main content at its full size, but
  // no taller than the 800-pixel screen.
  ASSERT_TRUE(f->core->complete_onboarding());
  ASSERT_TRUE(f->pump([&] { return !f->s().snapshot.is_onboarding; }));
  open_main();
  ASSERT_EQ(qw->screen()->availableGeometry().height(), 800);
  EXPECT_EQ(qw->size(), QSize(1250, 800));
}

TEST_F(MainWindowOnX11, FollowsThePortalsAppearanceWhileOpen) {
  auto& portal = *desktop().portal;
  portal.set_color_scheme(2);
  Window& w = open_main();
  ASSERT_TRUE(wait_for([&] { return !theme::ActiveTheme::theme(f->app()).is_dark; }));
  const Point page{800, 400};
  const QColor light = pixel(w, page);
  portal.set_color_scheme(1);
  EXPECT_TRUE(wait_for([&] { return theme::ActiveTheme::theme(f->app()).is_dark; }));
  settle();
  const QColor dark = pixel(w, page);
  EXPECT_LT(dark.lightness(), light.lightness() - 100);
  portal.set_color_scheme(2);
  EXPECT_TRUE(wait_for([&] { return !theme::ActiveTheme::theme(f->app()).is_dark; }));
}

TEST_F(MainWindowOnX11, TabFromTheKeyboardMovesTheFocus) {
  Window& w = open_main();
  ASSERT_TRUE(wait_for([&] { return qw->isActive(); }));
  settle();
  const auto before = w.focused();
  xdotool({"key", "--window", wid, "Tab"});
  ASSERT_TRUE(wait_for([&] { return w.focused() != before; }));
  const auto first = w.focused();
  xdotool({"key", "--window", wid, "Tab"});
  ASSERT_TRUE(wait_for([&] { return w.focused() != first; }));
  xdotool({"key", "--window", wid, "shift+Tab"});
  EXPECT_TRUE(wait_for([&] { return w.focused() == first; }));
}

TEST_F(MainWindowOnX11, TheTopStripMovesTheWindowWithAndWithoutTheSettingsDialog) {
  Window& w = open_main();
  auto drag_by_top = [&](int dx, int dy) {
    const QPoint start = qw->position();
    auto grab = desktop().display->watch_pointer_grab(uint32_t(qw->winId()));
    if (!grab) {
      ADD_FAILURE() << grab.error();
      return QPoint();
    }
    xdotool({"mousemove", "--window", wid, "600", "20", "mousedown", "1"});
    EXPECT_TRUE(wait_for([&] { return w.mouse_position() == Point{600, 20}; }));
    // The first pixel of movement starts the window manager's move. The
    // rest comes once it has taken the pointer: motions and a release before
    // that reach the window, and the move never follows them.
    xdotool({"mousemove_relative", "1", "1"});
    EXPECT_TRUE(wait_for([&] { return grab->taken(); })) << "the window manager did not take the pointer";
    for (int i = 1; i <= 4; ++i)
      xdotool({"mousemove_relative", "--", std::to_string(dx / 4), std::to_string(dy / 4)});
    xdotool({"mouseup", "1"});
    // The window manager may still be applying the last motions: wait for
    // the place the whole drag leads to, not for the first move.
    const QPoint wanted(dx, dy);
    EXPECT_TRUE(wait_for([&] {
      const QPoint d = qw->position() - start - wanted;
      return std::abs(d.x()) <= 12 && std::abs(d.y()) <= 12;
    })) << "the window did not reach the end of the drag";
    return qw->position() - start;
  };
  const QPoint moved = drag_by_top(-80, 60);
  EXPECT_NEAR(moved.x(), -80, 12);
  EXPECT_NEAR(moved.y(), 60, 12);

  const auto frames = w.frame_count();
  f->state.update(f->app(), [](state::AppState& s, Context<state::AppState>& cx) {
    s.settings_open = true;
    cx.notify();
  });
  ASSERT_TRUE(wait_for([&] { return w.frame_count() > frames; })) << "the dialog was not drawn";
  const QPoint again = drag_by_top(80, -60);
  EXPECT_NEAR(again.x(), 80, 12);
  EXPECT_NEAR(again.y(), -60, 12);
  EXPECT_TRUE(f->s().settings_open) << "dragging the strip is no click on the backdrop";
}

}  // namespace
}  // namespace tavrin::features::main_window
