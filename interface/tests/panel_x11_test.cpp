// Panel windows on Xvfb with openbox at scale 1: the core's requests open the
// recording window on the monitor under the pointer in device pixels, hand
// the keyboard focus over and back, and let clicks outside their regions
// through to the window underneath; toasts and the session settings window.
#include "interface/platform/panel/linux.h"
#include "interface/platform/window/linux.h"
#include "interface/tests/panel_x11_fixture.h"

namespace tavrin::windows::testing {
namespace {

using events::PanelLayout;
using Kind = PanelLayout::Kind;
namespace panel = platform::panel;

class PanelX11 : public PanelOnX11 {
 protected:
  static void SetUpTestSuite() { start_display("1"); }

  void own_compositing(bool own) {
    if (!compositor) {
      compositor = xcb_generate_id(c());
      xcb_create_window(c(), XCB_COPY_FROM_PARENT, compositor, root, 0, 0, 1, 1, 0,
                        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    auto cookie = xcb_set_selection_owner_checked(c(), own ? compositor : XCB_NONE,
                                                  x11::intern(c(), "_NET_WM_CM_S0"), XCB_CURRENT_TIME);
    x11::Owned<xcb_generic_error_t> failure{xcb_request_check(c(), cookie)};
    ASSERT_FALSE(failure) << int(failure->error_code);
    auto owner = xcb_get_selection_owner_reply(
        c(), xcb_get_selection_owner(c(), x11::intern(c(), "_NET_WM_CM_S0")), nullptr);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->owner, own ? compositor : XCB_NONE);
    std::free(owner);
  }
  xcb_window_t compositor = 0;
};

TEST_F(PanelX11, AClickOutsideTheClickRegionsReachesTheWindowUnderneath) {
  set_workarea({0, 0, 1280, 800});
  own_compositing(true);
  auto& test_window = underneath();
  core->update_state([](tavrin_core::state::AppStateSnapshot& s) {
    s.recording_phase = tavrin_core::state::RecordingPhase::Recording;
  });
  core->show_recording_panel(false);
  ASSERT_TRUE(pump_until([&] { return m().recording && m().recording->window.get(); }));
  framework::Window& w = *m().recording->window.get();
  ASSERT_EQ(m().recording->layout.kind, Kind::FullScreen)
      << m().recording->screen.overlay_capable << " "
      << panel::linux::x11_screen_at(10, 10, 1)->overlay_capable;
  ASSERT_TRUE(pump_until([&] { return geometry(x11_id(w)) == DeviceRect{0, 0, 1280, 800}; }));
  // Nothing takes clicks until the view says where.
  EXPECT_TRUE(input_shape(x11_id(w)).empty());
  ASSERT_TRUE(click_at(600, 400));
  EXPECT_EQ(test_window.wait_for_clicks(1).size(), 1u)
      << "panel at " << *geometry(x11_id(w)) << ", below at " << *geometry(test_window.window());

  core->set_recording_panel_click_regions(std::vector<models::ClickRegion>{{540, 700, 200.5, 60}});
  ASSERT_TRUE(pump_until([&] { return !input_shape(x11_id(w)).empty(); }));
  EXPECT_EQ(input_shape(x11_id(w)), (std::vector<DeviceRect>{{540, 700, 201, 60}}));
  ASSERT_TRUE(click_at(640, 730));
  // The server delivers clicks in order: the next one below is the second.
  ASSERT_TRUE(click_at(100, 100));
  auto clicks = test_window.wait_for_clicks(2);
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[1], (tavrin_testing::X11TestWindow::Click{100, 100, 1}))
      << "the panel's region let the click through";

  // No list: the whole window takes clicks again.
  core->set_recording_panel_click_regions(std::nullopt);
  ASSERT_TRUE(pump_until([&] {
    return input_shape(x11_id(w)) == std::vector<DeviceRect>{{0, 0, 1280, 800}};
  }));
  own_compositing(false);
}

TEST_F(PanelX11, APanelThatTakesTheFocusGivesItBackToTheWindowThatHadIt) {
  set_workarea({0, 0, 1280, 800});
  auto& test_window = underneath();
  ASSERT_EQ(input_focus(), test_window.window());
  // A pending paste takes the keyboard.
  core->show_pending_paste("Hello", "hello");
  ASSERT_TRUE(pump_until([&] { return m().recording && m().recording->window.get(); }));
  const std::uint32_t id = x11_id(*m().recording->window.get());
  EXPECT_TRUE(pump_until([&] { return input_focus() == id; })) << input_focus();
  EXPECT_EQ(panel::linux::focus_taken(), (panel::linux::TakenFocus{id, test_window.window()}));
  core->dismiss_pending_paste();
  EXPECT_TRUE(pump_until([&] { return input_focus() == test_window.window(); })) << input_focus();
  EXPECT_FALSE(panel::linux::focus_taken());
  ASSERT_TRUE(pump_until([&] { return app().windows().empty(); }));
}

TEST_F(PanelX11, ASecondPanelReturnsTheFocusToTheApplicationAndAMovedFocusStaysPut) {
  set_workarea({0, 0, 1280, 800});
  auto& test_window = underneath();
  // Opened without asking the window manager for the focus, so that only
  // present and release move it.
  auto open = [&] {
    auto opened = panel::open(
        app(), false,
        [](const panel::PanelScreen&) {
          return panel::Rect{100, 100, 200, 100};
        },
        [](framework::Window&, framework::App&) -> panel::Root {
          return [](framework::Window&, framework::App&) -> framework::AnyElement {
            return framework::div().size_full().bg(framework::rgb(0x40a040));
          };
        });
    EXPECT_TRUE(opened);
    return opened->window;
  };
  // Each presented as it opens, as the recording window is.
  auto first = open();
  panel::present(*first.get(), true);
  ASSERT_TRUE(pump_until([&] { return first.get()->x11_window() && input_focus() == x11_id(*first.get()); }));
  auto second = open();
  panel::present(*second.get(), true);
  ASSERT_TRUE(
      pump_until([&] { return second.get()->x11_window() && input_focus() == x11_id(*second.get()); }));
  // Not the first panel: the application that had the focus.
  panel::release(*second.get());
  EXPECT_TRUE(pump_until([&] { return input_focus() == test_window.window(); }));
  panel::release(*first.get());

  // The user clicked into another window: release leaves it there.
  panel::present(*first.get(), true);
  ASSERT_TRUE(pump_until([&] { return input_focus() == x11_id(*first.get()); }));
  auto other = tavrin_testing::X11TestWindow::create(display()->name(), {.x = 700, .y = 100});
  ASSERT_TRUE(other);
  // Through the window manager, as a click would.
  ASSERT_TRUE((*other)->activate());
  ASSERT_TRUE(pump_until([&] { return input_focus() == (*other)->window(); }));
  panel::release(*first.get());
  pump_for(100);
  EXPECT_EQ(input_focus(), (*other)->window())
      << x11_id(*first.get()) << " " << x11_id(*second.get()) << " " << test_window.window();
  // Asked not to activate, present does nothing.
  panel::present(*second.get(), false);
  pump_for(100);
  EXPECT_EQ(input_focus(), (*other)->window());
}

TEST_F(PanelX11, AToastAppearsNearTheBottomLetsClicksThroughAndClosesAfterTwoSeconds) {
  set_workarea({0, 0, 1280, 760});
  auto& test_window = underneath();
  // Timed from the request, with the App's clock caught up first, so neither
  // a slow start of the window nor the clock's lag can shorten it.
  pump_for(1);
  const auto shown = std::chrono::steady_clock::now();
  core->toast("Latest transcription copied", events::ToastKind::Success);
  ASSERT_TRUE(pump_until([&] { return m().toast && m().toast->get(); }));
  framework::Window& w = *m().toast->get();
  // Centred, its top 95 px above the work area's bottom.
  EXPECT_TRUE(pump_until([&] {
    return geometry(x11_id(w)) == DeviceRect{440, 665, 400, 127};
  })) << *geometry(x11_id(w));
  EXPECT_TRUE(input_shape(x11_id(w)).empty());
  ASSERT_TRUE(click_at(640, 720));
  EXPECT_EQ(test_window.wait_for_clicks(1, 1s).size(), 1u)
      << "under the pointer: " << pointer_child() << " holding "
      << ::testing::PrintToString(children(pointer_child())) << " at " << *geometry(pointer_child())
      << ", toast " << x11_id(w) << ", below " << test_window.window() << " at "
      << *geometry(test_window.window());
  EXPECT_EQ(input_focus(), test_window.window());
  // A second toast while this one shows is dropped.
  core->toast("Failed to copy", events::ToastKind::Failure);
  pump_for(100);
  EXPECT_EQ(app().windows().size(), 1u);
  ASSERT_TRUE(pump_until([&] { return app().windows().empty(); }, 5000));
  const auto shown_for = std::chrono::steady_clock::now() - shown;
  EXPECT_GE(shown_for, 1900ms);
  EXPECT_LE(shown_for, 4s);
  EXPECT_FALSE(m().toast);
}

TEST_F(PanelX11, TheSessionSettingsWindowFloatsAboveOthersOnEveryDesktop) {
  underneath();
  core->emit(events::ShowSessionSettings{});
  ASSERT_TRUE(pump_until([&] { return m().session_settings && m().session_settings->get(); }));
  framework::Window& w = *m().session_settings->get();
  ASSERT_TRUE(pump_until([&] { return w.x11_window().has_value() && geometry(x11_id(w)).has_value(); }));
  // Above the others. Openbox knows no sticky state (it has _NET_WM_DESKTOP
  // for that), so _NET_WM_STATE_STICKY, asked for as well, is not looked for.
  EXPECT_TRUE(pump_until([&] {
    auto s = net_wm_state(x11_id(w));
    return std::find(s.begin(), s.end(), "_NET_WM_STATE_ABOVE") != s.end();
  })) << ::testing::PrintToString(net_wm_state(x11_id(w)));
  EXPECT_EQ(geometry(x11_id(w))->width, 360);
  EXPECT_EQ(geometry(x11_id(w))->height, 256);
  // It takes the focus for its name field.
  EXPECT_TRUE(pump_until([&] { return input_focus() == x11_id(w); }));
}

TEST_F(PanelX11, ResizingTheMainWindowCentresItInTheWorkArea) {
  set_workarea({0, 0, 1280, 760});
  show_main_window(app());
  ASSERT_TRUE(pump_until([&] { return m().main && m().main->get() && m().main->get()->is_visible(); }));
  framework::Window& w = *m().main->get();
  const std::uint32_t id = x11_id(w);
  ASSERT_TRUE(pump_until([&] { return geometry(id).has_value() && geometry(id)->width == 1250; }));
  core->emit(events::ResizeMainWindow{900, 700});
  EXPECT_TRUE(pump_until([&] { return geometry(id) == DeviceRect{190, 30, 900, 700}; })) << *geometry(id);
  // The size it has already: nothing is sent, wherever the window is.
  const std::uint32_t corner[] = {10, 10};
  xcb_configure_window(c(), id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, corner);
  xcb_flush(c());
  ASSERT_TRUE(pump_until([&] { return geometry(id)->x == 10; }));
  platform::window::linux::resize_centered(w, 900, 700);
  pump_for(200);
  EXPECT_EQ(geometry(id)->x, 10);
  // Taller than the work area: it fits in it.
  core->emit(events::ResizeMainWindow{1250, 820});
  EXPECT_TRUE(pump_until([&] { return geometry(id) == DeviceRect{15, 0, 1250, 760}; })) << *geometry(id);
}

}  // namespace
}  // namespace tavrin::windows::testing
