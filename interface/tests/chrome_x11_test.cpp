// The client-drawn window chrome on an X server with a window manager
// (openbox): pointer events from XTEST move, zoom and resize the window.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "interface/framework/platform_window.h"
#include "interface/framework/window.h"
#include "interface/tests/controls_fixture.h"
#include "interface/theme/theme.h"
#include "interface/ui/button.h"
#include "interface/ui/window_chrome.h"
#include "testing/interface_harness.h"
#include "testing/x11_display.h"
#include "testing/x11_suite.h"

namespace tavrin {
namespace {

using namespace framework;

class ChromeOnX11 : public tavrin_testing::X11DesktopSuiteTest {
 protected:
  void SetUp() override {
    X11DesktopSuiteTest::SetUp();
    if (IsSkipped()) return;
    h.app->set_global(theme::Theme::for_appearance(false));
  }

  void xdotool(const std::vector<std::string>& args) {
    auto r = display().xdotool(args);
    ASSERT_TRUE(r) << r.error();
  }
  bool wait_for(const std::function<bool()>& done, int ms = 5000) {
    return testing::process_events_until(*h.app, done, ms);
  }
  void settle(int ms = 200) { testing::process_events_for(*h.app, ms); }

  // A 400x240 client-decorated window: the title bar's drag area with an
  // inner toolkit button, the caption buttons and the resize edges.
  Window& open(bool resizable) {
    WindowOptions o;
    o.bounds = {{120, 120}, {400, 240}};
    o.minimum_size = Size{300, 200};
    o.server_decorations = false;
    o.resizable = resizable;
    o.title = "tavrin chrome";
    auto& w = h.app->open_window(o, [this](Window& w, App& app) -> AnyElement {
      auto root =
          div()
              .size_full()
              .bg(theme::ActiveTheme::theme(app).colors.background)
              .child(ui::drag_area("titlebar", w, app)
                         .absolute()
                         .top(px(0))
                         .left(px(0))
                         .right(px(0))
                         .h(px(32))
                         .child(ui::button("inner", "Inner", true, w, app)
                                    .absolute()
                                    .left(px(40))
                                    .top(px(4))
                                    .size(px(24))
                                    .on_click([this](const ClickEvent&, Window&, App&) { ++inner_clicks; })))
              .child(ui::CaptionButtons{}.render(w, app));
      if (auto edges = ui::resize_edges(w, app)) std::move(root).child(std::move(*edges));
      return root;
    });
    shown = &w;
    qw = w.platform()->qwindow();
    EXPECT_TRUE(wait_for([&] { return qw->isExposed() && w.frame_count() > 0; }));
    wid = std::to_string(qw->winId());
    return w;
  }

  // Presses at `at` in the window, moves four steps of `step` with the
  // button held, and lets go. The title bar starts its move on the first
  // pixel of movement, an edge its resize on the press; a press an inner
  // button takes starts neither. What follows the start waits for the
  // window manager to take the pointer: motions and a release before that
  // reach the window.
  enum class Starts { OnMotion, OnPress, Nothing };
  void drag(Window& w, QPoint at, QPoint step, Starts starts = Starts::OnMotion) {
    const QPoint origin = qw->geometry().topLeft();
    auto grab = display().watch_pointer_grab(uint32_t(qw->winId()));
    ASSERT_TRUE(grab) << grab.error();
    const auto grabbed = [&] { return wait_for([&] { return grab->taken(); }); };
    xdotool({"mousemove", "--window", wid, std::to_string(at.x()), std::to_string(at.y()), "mousedown", "1"});
    if (starts == Starts::OnPress) {
      ASSERT_TRUE(grabbed()) << "the window manager did not take the pointer";
    } else {
      ASSERT_TRUE(wait_for([&] { return w.mouse_position() == Point{float(at.x()), float(at.y())}; }));
    }
    // A first pixel of movement, over the element pressed, as a hand makes
    // it; a move starts from where the window took it.
    xdotool({"mousemove_relative", "1", "1"});
    if (starts == Starts::OnMotion) {
      ASSERT_TRUE(grabbed()) << "the window manager did not take the pointer";
    } else if (starts == Starts::Nothing) {
      ASSERT_TRUE(wait_for([&] {
        return w.mouse_position() == Point{float(at.x() + 1), float(at.y() + 1)};
      }));
    }
    for (int i = 1; i <= 4; ++i) {
      const QPoint p = origin + at + step * i;
      xdotool({"mousemove", std::to_string(p.x()), std::to_string(p.y())});
    }
    xdotool({"mouseup", "1"});
  }
  // Clicks once the window has seen the pointer arrive at `at`.
  void point_at(QPoint at) {
    xdotool({"mousemove", "--window", wid, std::to_string(at.x()), std::to_string(at.y())});
    ASSERT_TRUE(wait_for([&] {
      return shown->mouse_position() == Point{float(at.x()), float(at.y())};
    })) << "the pointer never reached "
        << at.x() << "," << at.y();
  }
  void double_click(QPoint at) {
    ASSERT_NO_FATAL_FAILURE(point_at(at));
    xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
  }
  void click(QPoint at) {
    ASSERT_NO_FATAL_FAILURE(point_at(at));
    xdotool({"click", "1"});
  }

  testing::InterfaceHarness h;
  Window* shown = nullptr;
  QWindow* qw = nullptr;
  std::string wid;
  int inner_clicks = 0;
};

TEST_F(ChromeOnX11, DraggingTheTitleBarMovesButAPressOnAnInnerButtonDoesNot) {
  auto& w = open(true);
  const QRect before = qw->geometry();
  drag(w, {200, 16}, {30, 20});
  // The move starts from where the first pixel of movement left the pointer.
  EXPECT_TRUE(wait_for([&] { return qw->geometry().topLeft() == before.topLeft() + QPoint(119, 79); }))
      << "at " << qw->geometry().x() << "," << qw->geometry().y() << " from " << before.x() << ","
      << before.y();
  EXPECT_EQ(qw->geometry().size(), before.size());

  // The same drag started on the inner button leaves the window where it is.
  const QRect moved = qw->geometry();
  drag(w, {52, 16}, {30, 20}, Starts::Nothing);
  settle(300);
  EXPECT_EQ(qw->geometry(), moved);
  // A plain click there is the button's.
  click({52, 16});
  EXPECT_TRUE(wait_for([&] { return inner_clicks == 1; }));
  EXPECT_EQ(qw->geometry(), moved);
}

TEST_F(ChromeOnX11, ADoubleClickZoomsAResizableWindowAndTheCaptionButtonsWork) {
  auto& w = open(true);
  const QRect before = qw->geometry();
  double_click({200, 16});
  ASSERT_TRUE(wait_for([&] { return w.is_zoomed(); })) << "the double click did not zoom";
  // Zoomed: no frame line or handles, and the caption shows restore.
  ASSERT_TRUE(wait_for([&] { return w.bounds_of(testing::id_path({"Restore"})).has_value(); }));
  EXPECT_FALSE(w.bounds_of_global(testing::id_path({"resize-top"})));
  // A double click on the inner button does not zoom back.
  double_click({52, 16});
  settle(400);
  EXPECT_TRUE(w.is_zoomed());
  // Restore through its caption button.
  const Bounds restore = *w.bounds_of(testing::id_path({"Restore"}));
  click({int(restore.center().x), int(restore.center().y)});
  ASSERT_TRUE(wait_for([&] { return !w.is_zoomed() && qw->geometry().size() == before.size(); }));
  ASSERT_TRUE(wait_for([&] { return w.bounds_of(testing::id_path({"Maximize"})).has_value(); }));
  const Bounds maximize = *w.bounds_of(testing::id_path({"Maximize"}));
  click({int(maximize.center().x), int(maximize.center().y)});
  ASSERT_TRUE(wait_for([&] { return w.is_zoomed(); }));
  w.zoom();
  ASSERT_TRUE(wait_for([&] { return !w.is_zoomed() && qw->geometry().size() == before.size(); }));
  settle(300);

  // Minimise, then close.
  const Bounds minimize = *w.bounds_of(testing::id_path({"Minimize"}));
  click({int(minimize.center().x), int(minimize.center().y)});
  EXPECT_TRUE(wait_for([&] { return w.facts().minimized || !w.is_visible(); })) << "not minimised";
  qw->showNormal();
  qw->requestActivate();
  ASSERT_TRUE(wait_for([&] { return qw->isExposed() && !w.facts().minimized; }));
  settle(300);
  bool closed = false;
  auto sub = w.on_closed([&](App&) { closed = true; });
  const Bounds close = *w.bounds_of(testing::id_path({"Close"}));
  click({int(close.center().x), int(close.center().y)});
  EXPECT_TRUE(wait_for([&] { return closed; }));
}

TEST_F(ChromeOnX11, ADoubleClickOnAFixedSizeWindowDoesNothing) {
  auto& w = open(false);
  EXPECT_FALSE(w.bounds_of(testing::id_path({"Maximize"}))) << "no maximise button";
  const QRect before = qw->geometry();
  double_click({200, 16});
  settle(600);
  EXPECT_FALSE(w.is_zoomed());
  EXPECT_EQ(qw->geometry(), before);
}

TEST_F(ChromeOnX11, DraggingAnEdgeResizesWithinTheMinimumSize) {
  auto& w = open(true);
  const QRect before = qw->geometry();
  // The right edge, 2 px in: 60 px wider, the left edge stays.
  drag(w, {398, 120}, {15, 0}, Starts::OnPress);
  EXPECT_TRUE(wait_for([&] { return qw->geometry().width() == before.width() + 60; }))
      << "width " << qw->geometry().width();
  EXPECT_EQ(qw->geometry().left(), before.left());
  EXPECT_EQ(qw->geometry().height(), before.height());
  EXPECT_TRUE(wait_for([&] { return w.viewport_size().width == 460; }));

  // The bottom-right corner dragged far inwards stops at the minimum size.
  const QRect wide = qw->geometry();
  const QPoint corner(wide.width() - 3, wide.height() - 3);
  // Pressed once its handle is drawn at the new size.
  ASSERT_TRUE(wait_for([&] {
    const auto id = w.global_id_for(ElementId("resize-bottom-right"));
    const auto handle = id ? w.bounds_of(*id) : std::nullopt;
    return handle && handle->contains(Point{float(corner.x()), float(corner.y())});
  }));
  drag(w, corner, {-80, -80}, Starts::OnPress);
  EXPECT_TRUE(wait_for([&] { return qw->geometry().size() == QSize(300, 200); }))
      << "size " << qw->geometry().width() << "x" << qw->geometry().height();
  EXPECT_EQ(qw->geometry().topLeft(), wide.topLeft());
}

// A window that asks for a frame after every frame draws at the display's
// rate, not as fast as Qt's 5 ms update requests would allow.
TEST_F(ChromeOnX11, AnAnimationDrawsNoFasterThanTheDisplayRefreshes) {
  WindowOptions o;
  o.bounds = {{120, 120}, {200, 100}};
  o.title = "tavrin frames";
  auto& w = h.app->open_window(o, [](Window&, App&) -> AnyElement {
    return div().size_full().bg(white()).child(
        canvas(nullptr, [](Bounds, Window& win, App&) { win.request_animation_frame(); }).style([](Style& s) {
          s.position = Position::Absolute, s.inset = Edges<Length>::all(px(0));
        }));
  });
  qw = w.platform()->qwindow();
  ASSERT_TRUE(wait_for([&] { return qw->isExposed() && w.frame_count() > 2; }));
  const double hz = qw->screen()->refreshRate();
  const auto before = w.frame_count();
  settle(1000);
  const auto frames = w.frame_count() - before;
  EXPECT_GE(frames, 5u) << "the animation stopped";
  EXPECT_LE(static_cast<double>(frames), hz * 1.15 + 2) << "at " << hz << " Hz";
}

}  // namespace
}  // namespace tavrin
