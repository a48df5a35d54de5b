// A real top-level on an X server with a window manager: input from XTEST
// goes through Qt into the same dispatch the other tests drive directly.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>
#include <fstream>

#include "core/support/process.h"
#include "interface/framework/display.h"
#include "interface/framework/platform_window.h"
#include "testing/interface_harness.h"
#include "testing/temp_dir.h"
#include "testing/x11_display.h"
#include "testing/x11_suite.h"

namespace tavrin::framework {
namespace {

// The type that joins the key binding to the element's handler: ctrl-s produces a `Save`, and
// `on_action<Save>` receives it.
TAVRIN_ACTION(Save, "editor::Save");

// Runs an X client against the test's display; false when it fails.
bool run(const std::vector<std::string>& argv) {
  // A client that fails is recorded without ending the test, so callers wrap the call in
  // ASSERT_TRUE where going on makes no sense.
  auto ran = tavrin_testing::X11DesktopSuiteTest::display().run(argv);
  if (!ran) ADD_FAILURE() << ran.error();
  return ran.has_value();
}

// Shared helpers for tests that run beside a window manager. Its answers come later and from
// another process, so the tests wait for a state with `wait_for` instead of reading it right after
// a request.
class X11Window : public tavrin_testing::X11DesktopSuiteTest {
 protected:
  // Handles the app's events until `done` holds, and returns false once `ms` have passed. With a
  // condition that is never true it serves as a fixed pause in which events still arrive.
  static bool wait_for(App& app, const std::function<bool()>& done, int ms = 5000) {
    return testing::process_events_until(app, done, ms);
  }

  // A dock along the bottom that reserves 40 px of the 1280x800 screen.
  static Window& open_dock(testing::InterfaceHarness& h) {
    WindowOptions o;
    // 760 + 40 reaches the bottom of the 800 px screen, so the dock covers just the strip it
    // reserves.
    o.bounds = {{0, 760}, {1280, 40}};
    o.server_decorations = false;
    o.focus = false;
    auto& dock = h.app->open_window(o, [](Window&, App&) -> AnyElement { return div().size_full(); });
    QWindow* qd = dock.platform()->qwindow();
    // These checks are not fatal: ASSERT_TRUE returns without a value, which a function that
    // returns a reference cannot do.
    EXPECT_TRUE(wait_for(*h.app, [&] { return qd->isExposed(); }));
    // The four numbers are the space kept at the left, right, top and bottom, so only the bottom
    // gives up 40 px. "32c" has xprop write them as 32-bit cardinals.
    EXPECT_TRUE(run({"xprop", "-id", std::to_string(qd->winId()), "-f", "_NET_WM_STRUT", "32c", "-set",
                     "_NET_WM_STRUT", "0, 0, 0, 40"}));
    return dock;
  }
};

TEST_F(X11Window, ClicksAndKeysFromTheServerReachTheElements) {
  testing::InterfaceHarness h;
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  // The handlers hold the counters by shared pointer, so the root function can copy its captures
  // while all copies count into the same place.
  auto clicks = std::make_shared<int>(0);
  auto saves = std::make_shared<int>(0);
  FocusHandle focus = h.app->focus_handle();
  // The binding holds only within the "Editor" key context. The root element declares that context
  // and tracks the focus handle, so ctrl-s finds it once the handle has the focus.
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
  // Besides being exposed, the window must have drawn a frame: until then there are no laid-out
  // elements for the pointer to hit.
  ASSERT_TRUE(wait_for(*h.app, [&] { return qw->isExposed() && w.frame_count() > 0; }))
      << "window never exposed: " << qw->isVisible() << qw->isExposed() << w.frame_count();
  const std::string id = std::to_string(qw->winId());
  // The button covers 50 to 130 both ways, so (90, 90) is its middle.
  ASSERT_TRUE(run({"xdotool", "mousemove", "--window", id, "90", "90"}));
  // The hand cursor shows that the move has reached the button, so the click that follows cannot
  // overtake it.
  ASSERT_TRUE(wait_for(*h.app, [&] { return w.cursor_style() == CursorStyle::PointingHand; }));
  ASSERT_TRUE(run({"xdotool", "click", "1"}));
  EXPECT_TRUE(wait_for(*h.app, [&] { return *clicks == 1; }));
  // A press outside the button is no click.
  ASSERT_TRUE(run({"xdotool", "mousemove", "--window", id, "250", "150", "click", "1"}));
  // Something that must not happen cannot be waited for, so this gives a wrong click 200 ms to
  // show up.
  wait_for(
      *h.app, [] { return false; }, 200);
  EXPECT_EQ(*clicks, 1);

  // The server sends keys to the window that has the focus, so ctrl+s sent before the window is
  // active would go elsewhere.
  ASSERT_TRUE(wait_for(*h.app, [&] { return qw->isActive(); }))
      << "the window manager never activated the window";
  ASSERT_TRUE(run({"xdotool", "key", "--delay", "30", "ctrl+s"}));
  EXPECT_TRUE(wait_for(*h.app, [&] { return *saves == 1; }));
}

// What an X tool prints about the window (xprop, xwininfo).
std::string x_tool(std::vector<std::string> argv) {
  // A tool that fails or takes over five seconds gives an empty string, in which no search finds
  // anything, so the checks on the output fail too.
  auto r = tavrin_core::support::run_process(argv, {{}, std::chrono::seconds(5)});
  return r && r->success() ? r->out : std::string{};
}

// The place and size as Qt knows them, without any frame. Qt learns of a change from the server's
// events, so this is read inside `wait_for` after a drag.
QRect geometry_of(QWindow* w) { return w->geometry(); }

TEST_F(X11Window, AFramelessTransparentFloatingWindowMovesResizesAndZooms) {
  testing::InterfaceHarness h;
  WindowOptions o;
  o.kind = WindowKind::Floating;
  o.server_decorations = false;
  o.transparent = true;
  o.bounds = {{100, 100}, {300, 200}};
  o.title = "tavrin chrome test";
  // The root function is handed over before the window exists. Its handlers read `self` only on a
  // press, and by then it has been set below.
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
  // steps of `step` with the button held, and lets go. The press starts the
  // move or resize; the steps wait for the window manager to take the
  // pointer, else they and the release reach the window.
  auto drag = [&](const std::string& id, QPoint at, QPoint origin, QPoint step) {
    // The watch starts before the press, so it cannot miss the moment the window manager takes the
    // pointer.
    auto grab = display().watch_pointer_grab(uint32_t(qw->winId()));
    ASSERT_TRUE(grab) << grab.error();
    ASSERT_TRUE(run({"xdotool", "mousemove", "--window", id, std::to_string(at.x()), std::to_string(at.y()),
                     "mousedown", "1"}));
    // Waiting also handles the app's events, without which the press would never reach
    // `start_move` or `start_resize`.
    ASSERT_TRUE(wait_for(*h.app, [&] { return grab->taken(); }))
        << "the window manager did not take the pointer";
    // The steps are given in screen coordinates from the origin at the start. Counted from the
    // window they would shift as it moves under the pointer.
    for (int i = 1; i <= 4; ++i) {
      const QPoint p = origin + at + step * i;
      ASSERT_TRUE(run({"xdotool", "mousemove", std::to_string(p.x()), std::to_string(p.y())}));
    }
    ASSERT_TRUE(run({"xdotool", "mouseup", "1"}));
  };
  ASSERT_TRUE(wait_for(*h.app, [&] { return qw->isExposed() && w.frame_count() > 0; }));
  const std::string id = std::to_string(qw->winId());

  EXPECT_TRUE(w.facts().can_minimize) << "a window manager runs";
  // No frame from the window manager, kept above, with an alpha channel.
  EXPECT_TRUE(wait_for(*h.app, [&] { return qw->frameGeometry() == qw->geometry(); }))
      << "framed: " << qw->frameMargins().top();
  // The floating kind must reach the window manager as its "above" state, not just as a Qt flag.
  EXPECT_NE(x_tool({"xprop", "-id", id, "_NET_WM_STATE"}).find("_NET_WM_STATE_ABOVE"), std::string::npos);
  // 24 bits of colour and 8 of alpha: a window of depth 24 could not be transparent.
  EXPECT_NE(x_tool({"xwininfo", "-id", id}).find("Depth: 32"), std::string::npos);

  // Dragging the caption moves the window with the pointer.
  const QRect before = geometry_of(qw);
  // (50, 15) lies in the 30 px caption. Four steps of (30, 20) come to the (120, 80) expected
  // below.
  drag(id, {50, 15}, before.topLeft(), {30, 20});
  EXPECT_TRUE(
      wait_for(*h.app, [&] { return geometry_of(qw).topLeft() == before.topLeft() + QPoint(120, 80); }))
      << "at " << geometry_of(qw).x() << "," << geometry_of(qw).y() << " from " << before.x() << ","
      << before.y();
  EXPECT_EQ(geometry_of(qw).size(), before.size());

  // Dragging the grip resizes it from the bottom-right edge.
  const QRect moved = geometry_of(qw);
  // The 12 px grip starts at (288, 188) in the 300x200 window, so (294, 194) is its middle. Four
  // steps of (15, 10) add 60 and 40, which gives 360x240.
  drag(id, {294, 194}, moved.topLeft(), {15, 10});
  EXPECT_TRUE(wait_for(*h.app, [&] { return geometry_of(qw).size() == QSize(360, 240); }))
      << "size " << geometry_of(qw).width() << "x" << geometry_of(qw).height();
  // Pulling the bottom-right corner must leave the opposite one where it was.
  EXPECT_EQ(geometry_of(qw).topLeft(), moved.topLeft());
  // The viewport is waited for separately: the elements must be laid out in the new size too, not
  // only the platform window.
  EXPECT_TRUE(wait_for(*h.app, [&] { return w.viewport_size() == Size{360, 240}; }));

  // Zoom fills the visible part of the display, and zooming again restores it.
  const QRect resized = geometry_of(qw);
  // Zooming is a request to the window manager, so the flag, the bounds and the viewport are
  // waited for together. The target is the visible area, which leaves out what docks reserve.
  w.zoom();
  const auto display = w.display();
  ASSERT_TRUE(display);
  const auto& area = display->visible_bounds;
  EXPECT_TRUE(wait_for(
      *h.app,
      [&] { return w.is_zoomed() && w.bounds().size == area.size && w.viewport_size() == area.size; }))
      << "zoomed to " << w.bounds().size.width << "x" << w.bounds().size.height;
  w.zoom();
  // Back to the size the drag gave it, not to the one it was opened with.
  EXPECT_TRUE(wait_for(*h.app, [&] { return !w.is_zoomed() && geometry_of(qw) == resized; }));
}

TEST_F(X11Window, AnInputRegionLetsClicksThroughOutsideIt) {
  testing::InterfaceHarness h;
  auto below = std::make_shared<int>(0);
  auto above = std::make_shared<int>(0);
  // Builds a root that fills its window and counts presses into the given counter, so each window
  // shows which clicks reached it.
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
  // The same bounds as the window behind, so each point of the panel has the other window under
  // it.
  front.bounds = {{200, 200}, {400, 300}};
  auto& panel = h.app->open_window(front, root_of(above, 0x84997a));
  QWindow* qu = under.platform()->qwindow();
  QWindow* qp = panel.platform()->qwindow();
  ASSERT_TRUE(
      wait_for(*h.app, [&] { return qu->isExposed() && qp->isExposed() && panel.frame_count() > 0; }));
  // Only the left quarter takes clicks.
  panel.set_input_region(std::vector<Bounds>{{{0, 0}, {100, 300}}});
  EXPECT_EQ(panel.input_region()->size(), 1u);
  // Takes x and y within the panel and adds where the panel really is, as the window manager may
  // have placed it elsewhere than asked.
  auto click_at = [&](int x, int y) {
    ASSERT_TRUE(run({"xdotool", "mousemove", std::to_string(qp->geometry().x() + x),
                     std::to_string(qp->geometry().y() + y), "click", "1"}));
  };
  click_at(50, 100);
  EXPECT_TRUE(wait_for(*h.app, [&] { return *above == 1; }));
  // x = 300 is outside the 100 px strip, so the press belongs to the window below, and the panel's
  // count has to stay at 1.
  click_at(300, 100);
  EXPECT_TRUE(wait_for(*h.app, [&] { return *below == 1; })) << "the click did not pass through";
  EXPECT_EQ(*above, 1);

  // An empty region lets every click through; no region takes them all again.
  panel.set_input_region(std::vector<Bounds>{});
  // The same point that hit the panel before; with an empty region it now goes to the window
  // below.
  click_at(50, 100);
  EXPECT_TRUE(wait_for(*h.app, [&] { return *below == 2; }));
  panel.set_input_region(std::nullopt);
  // The point that fell through before. Without a region the panel takes it, and the count below
  // stays at 2.
  click_at(300, 100);
  EXPECT_TRUE(wait_for(*h.app, [&] { return *above == 2; }));
  EXPECT_EQ(*below, 2);
}

TEST_F(X11Window, APointerThatEntersWithoutMovingHoversAndItsFirstClickActs) {
  testing::InterfaceHarness h;
  auto clicks = std::make_shared<int>(0);
  // Set from the hover handler with both enter and leave, so it tells where the pointer stands
  // now, not whether it was ever there.
  auto hovered = std::make_shared<bool>(false);
  WindowOptions o;
  o.kind = WindowKind::PopUp;
  o.focus = false;
  o.transparent = true;
  o.bounds = {{300, 300}, {200, 200}};
  auto& panel = h.app->open_window(o, [=](Window&, App&) -> AnyElement {
    return div().size_full().child(
        div()
            .id("pill")
            .absolute()
            .left(px(50))
            .top(px(50))
            .size(px(100))
            .bg(rgb(0x84997A))
            .cursor_pointer()
            .on_hover([hovered](bool in, Window&, App&) { *hovered = in; })
            .tooltip([](Window&, App&) -> AnyElement { return div().size(px(40)).bg(rgb(0x202020)); })
            .on_click([clicks](const ClickEvent&, Window&, App&) { ++*clicks; }));
  });
  QWindow* qp = panel.platform()->qwindow();
  ASSERT_TRUE(wait_for(*h.app, [&] { return qp->isExposed() && panel.frame_count() > 0; }));
  // The pointer rests where the pill is while the window lets every click
  // through; then the pill's region comes to it.
  panel.set_input_region(std::vector<Bounds>{});
  // With the panel placed at (300, 300) this is (100, 100) inside it, the middle of the pill,
  // which runs from 50 to 150.
  ASSERT_TRUE(run({"xdotool", "mousemove", "400", "400"}));
  // Gives a wrong hover 100 ms to appear; while the region is empty the panel must not notice the
  // pointer.
  wait_for(
      *h.app, [] { return false; }, 100);
  EXPECT_FALSE(*hovered);
  // The region now comes to lie under a pointer that stands still. The server reports an enter but
  // no motion, so the hover and the cursor have to follow from the enter alone.
  panel.set_input_region(std::vector<Bounds>{{{50, 50}, {100, 100}}});
  EXPECT_TRUE(
      wait_for(*h.app, [&] { return *hovered && panel.cursor_style() == CursorStyle::PointingHand; }));
  // The hover delay passes on the App's clock.
  EXPECT_TRUE(wait_for(*h.app, [&] {
    // The condition itself moves the clock on, 20 ms at each try, so the test need not know how
    // long the tooltip's delay is.
    h.app->advance_clock(std::chrono::milliseconds(20));
    return panel.shows_tooltip();
  }));
  // No move comes before this click: the press must find the pill from where the pointer entered.
  ASSERT_TRUE(run({"xdotool", "click", "1"}));
  EXPECT_TRUE(wait_for(*h.app, [&] { return *clicks == 1; }));
}

TEST_F(X11Window, DisplaysReportTheirBoundsAndTheAreaPanelsLeave) {
  testing::InterfaceHarness h;
  EXPECT_EQ(compositor_name(), "X11");
  auto all = displays();
  // Fatal, as the checks below read `all[0]`.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].primary);
  EXPECT_EQ(all[0].bounds, (Bounds{{0, 0}, {1280, 800}}));
  EXPECT_EQ(primary_display(), all[0]);

  // A dock reserving 40 px at the bottom: the window manager shrinks the work area.
  Window* dock = nullptr;
  // The dock is kept by pointer because the macro wraps the call in a block of its own, where a
  // reference would end with it.
  ASSERT_NO_FATAL_FAILURE(dock = &open_dock(h));
  // The window manager reads the reserved strip in its own time, so the display is asked anew at
  // each try until its height is 800 - 40.
  EXPECT_TRUE(wait_for(*h.app,
                       [&] {
                         auto d = primary_display();
                         return d && d->visible_bounds == Bounds{{0, 0}, {1280, 760}};
                       }))
      << "visible " << primary_display()->visible_bounds.size.height;
  // Only the visible part shrinks; the full bounds still cover the strip under the dock.
  EXPECT_EQ(primary_display()->bounds, (Bounds{{0, 0}, {1280, 800}}));
  ASSERT_TRUE(dock->display());
  EXPECT_EQ(dock->display()->id, all[0].id);
}

TEST_F(X11Window, ClosingThroughTheWindowManagerClosesTheWindow) {
  testing::InterfaceHarness h;
  WindowOptions o;
  o.bounds = {{100, 100}, {300, 200}};
  o.title = "tavrin close test";
  auto& w = h.app->open_window(o, [](Window&, App&) -> AnyElement { return div().size_full(); });
  int closed = 0;
  // The subscription must stay in a variable: dropping it would end the notices, and `closed`
  // would stay 0.
  auto sub = w.on_closed([&](App&) { ++closed; });
  QWindow* qw = w.platform()->qwindow();
  // The window has to be active as well as exposed, since alt-F4 closes whichever window has the
  // focus.
  ASSERT_TRUE(wait_for(*h.app, [&] { return qw->isExposed() && qw->isActive(); }));
  // Openbox closes the active window on alt-F4 (WM_DELETE_WINDOW). On a busy
  // machine the window manager may take the focus late: the key goes again.
  const std::string id = std::to_string(qw->winId());
  // Up to three tries of two seconds each, ending with the first notice. The id was taken before
  // the loop, so no try has to ask a window that may be closed by then.
  for (int attempt = 0; attempt < 3 && closed == 0; ++attempt) {
    (void)display().run({"xdotool", "windowactivate", "--sync", id});
    ASSERT_TRUE(run({"xdotool", "key", "--delay", "30", "alt+F4"}));
    wait_for(
        *h.app, [&] { return closed > 0; }, 2000);
  }
  // Exactly one notice, even if the key was sent more than once.
  EXPECT_TRUE(wait_for(*h.app, [&] { return closed == 1; }));
  EXPECT_TRUE(h.app->windows().empty());
}

TEST_F(X11Window, TheActiveFlagAndVisibilityFollowTheWindowManager) {
  testing::InterfaceHarness h;
  auto root = [](Window&, App&) -> AnyElement { return div().size_full(); };
  WindowOptions o;
  o.bounds = {{100, 100}, {200, 150}};
  o.title = "tavrin active a";
  auto& a = h.app->open_window(o, root);
  std::vector<bool> a_active, a_visible;
  // Both subscriptions are made before any events are handled, so the very first change is caught
  // as well.
  auto sa = a.on_active_changed([&](bool on, Window&, App&) { a_active.push_back(on); });
  auto va = a.on_visibility_changed([&](bool on, Window&, App&) { a_visible.push_back(on); });
  QWindow* qa = a.platform()->qwindow();
  ASSERT_TRUE(wait_for(*h.app, [&] { return qa->isExposed() && a.is_active(); }));
  EXPECT_TRUE(a.is_visible());
  // One notice only: becoming active must not be reported twice.
  EXPECT_EQ(a_active, std::vector<bool>{true});

  // Another window takes the focus; activating the first gives it back.
  o.title = "tavrin active b";
  o.bounds = {{400, 100}, {200, 150}};
  auto& b = h.app->open_window(o, root);
  // Both flags are waited for, because losing and gaining the focus arrive as separate events.
  EXPECT_TRUE(wait_for(*h.app, [&] { return b.is_active() && !a.is_active(); }));
  EXPECT_EQ(a_active, (std::vector<bool>{true, false}));
  ASSERT_TRUE(run({"xdotool", "windowactivate", "--sync", std::to_string(qa->winId())}));
  EXPECT_TRUE(wait_for(*h.app, [&] { return a.is_active() && !b.is_active(); }));

  // Minimised, it is no longer visible.
  a.minimize();
  EXPECT_TRUE(wait_for(*h.app, [&] { return !a.is_visible(); }));
  // Only the last notice is checked; how many came before it depends on the window manager.
  EXPECT_EQ(a_visible.back(), false);
  EXPECT_TRUE(a.facts().minimized);
}

TEST_F(X11Window, ModifierKeysAloneAndReleasesReachTheInterceptor) {
  testing::InterfaceHarness h;
  std::vector<std::string> seen;
  // Writes each intercepted event as one line of text, so a single comparison checks the kinds,
  // the modifiers and the order.
  auto sub = h.app->intercept_keystrokes(
      [&](const InterceptedKey& k, Window&, App&) { seen.push_back(testing::describe(k)); });
  std::vector<bool> page_ctrl;
  WindowOptions o;
  o.bounds = {{100, 100}, {200, 150}};
  o.title = "tavrin modifier test";
  auto& w = h.app->open_window(o, [&](Window& win, App&) -> AnyElement {
    // Registered while the root is being built, which can happen for several frames. The handlers
    // must not pile up, or `page_ctrl` would hold more than its two entries.
    win.on_modifiers_changed(
        [&](const ModifiersChangedEvent& e, Window&, App&) { page_ctrl.push_back(e.modifiers.control); });
    return div().size_full();
  });
  QWindow* qw = w.platform()->qwindow();
  ASSERT_TRUE(wait_for(*h.app, [&] { return qw->isExposed() && qw->isActive() && w.frame_count() > 0; }));
  ASSERT_TRUE(run({"xdotool", "key", "--delay", "30", "ctrl"}));
  EXPECT_TRUE(wait_for(*h.app, [&] { return seen.size() >= 4; }));
  // The change of modifiers comes before the key itself, both ways: on the press ctrl already
  // counts as held, and on the release it is gone before "up control".
  EXPECT_EQ(seen, (std::vector<std::string>{"mods ctrl-", "down ctrl-control", "mods ", "up control"}));
  EXPECT_EQ(page_ctrl, (std::vector<bool>{true, false}));
  // Starts the second sequence from nothing, so its six entries can be compared as a whole.
  seen.clear();
  ASSERT_TRUE(run({"xdotool", "keydown", "--delay", "30", "shift", "keydown", "--delay", "30", "a", "keyup",
                   "--delay", "30", "a", "keyup", "--delay", "30", "shift"}));
  EXPECT_TRUE(wait_for(*h.app, [&] { return seen.size() >= 6; }));
  // With shift held the letter is reported as "a" with a modifier, not as "A". Releasing it leaves
  // shift held, so the modifiers change again only when shift itself goes up.
  EXPECT_EQ(seen, (std::vector<std::string>{"mods shift-", "down shift-shift", "down shift-a", "up shift-a",
                                            "mods ", "up shift"}));
}

TEST_F(X11Window, AChangeOfTheDisplaysWorkAreaIsADisplayChange) {
  testing::InterfaceHarness h;
  WindowOptions o;
  o.bounds = {{100, 100}, {300, 200}};
  auto& w = h.app->open_window(o, [](Window&, App&) -> AnyElement { return div().size_full(); });
  int changes = 0;
  // Counts each notice, whatever caused it; the second subscription below picks out the one that
  // matters.
  auto sub = w.on_display_changed([&](Window&, App&) { ++changes; });
  ASSERT_TRUE(wait_for(*h.app, [&] { return w.platform()->qwindow()->isExposed(); }));
  // The notice comes with the smaller work area.
  int seen_at = -1;
  auto watch = w.on_display_changed([&](Window& win, App&) {
    // 760 is the 800 px screen less the dock's 40. The display must already show the smaller area
    // while the notice is being given, not some time after.
    if (win.display()->visible_bounds.size.height == 760) seen_at = changes;
  });
  ASSERT_NO_FATAL_FAILURE(open_dock(h));
  EXPECT_TRUE(wait_for(*h.app, [&] { return seen_at > 0; }));
}

TEST_F(X11Window, TheWindowMenuIsAskedOfAWindowManagerThatOffersIt) {
  testing::InterfaceHarness h;
  WindowOptions o;
  o.bounds = {{100, 100}, {300, 200}};
  o.server_decorations = false;
  auto& w = h.app->open_window(o, [](Window&, App&) -> AnyElement { return div().size_full(); });
  ASSERT_TRUE(wait_for(*h.app, [&] { return w.platform()->qwindow()->isExposed(); }));
  // Openbox does not list the menu request among what it supports.
  EXPECT_FALSE(w.facts().has_window_menu);
  // xprop sets one atom at most: the list is written as the atoms' numbers.
  ASSERT_TRUE(
      run({"xprop", "-root", "-f", "TAVRIN_TEST", "32a", "-set", "TAVRIN_TEST", "_GTK_SHOW_WINDOW_MENU"}));
  // The xprop call above named the atom, which makes the server create it if it did not exist;
  // only then can xlsatoms find it. It prints the number first and then the name, so the text up
  // to the first blank is the number.
  const std::string listed = x_tool({"xlsatoms", "-name", "_GTK_SHOW_WINDOW_MENU"});
  ASSERT_FALSE(listed.empty());
  const std::string atom = listed.substr(0, listed.find_first_of(" \t"));
  // Replaces the window manager's whole list with this one atom, written as a plain number.
  ASSERT_TRUE(run({"xprop", "-root", "-f", "_NET_SUPPORTED", "32c", "-set", "_NET_SUPPORTED", atom}));
  // Read without waiting, so `facts()` has to see the new list at once and not an answer kept from
  // before.
  EXPECT_TRUE(w.facts().has_window_menu) << x_tool({"xprop", "-root", "_NET_SUPPORTED"});
  tavrin_testing::TempDir dir;
  auto out = dir / "xev.out";
  // The request for the menu is a message sent to the root window, so xev watches the root and
  // writes what it sees into the file.
  auto watcher = tavrin_core::support::ChildProcess::start(
      {"xev", "-root", "-event", "substructure"}, {.env = {}, .stdout_file = out, .stderr_file = {}});
  ASSERT_TRUE(watcher) << watcher.error();
  // Reads the whole file again each time, since xev keeps adding to it.
  auto seen = [&] {
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.find("_GTK_SHOW_WINDOW_MENU") != std::string::npos;
  };
  // xev is listening once it printed its first lines; ask until it has.
  EXPECT_TRUE(wait_for(*h.app, [&] {
    // A request sent before xev listens is lost to it, so each round sends a new one and allows
    // 100 ms for it to be written down.
    w.show_window_menu({10, 20});
    testing::process_events_for(*h.app, 100);
    return seen();
  }));
}

}  // namespace
}  // namespace tavrin::framework
