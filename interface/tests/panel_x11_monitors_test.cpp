// Panel windows on Xvfb with openbox and two RANDR monitors: the screen a
// panel opens on is the monitor under the pointer with its work area, and
// the compositing manager's presence; the core's recording request puts the
// panel there, in device pixels. (A program of its own: the monitors change
// what Qt and the window manager see of the screen.)
#include "interface/platform/panel/linux.h"
#include "interface/platform/window/linux.h"
#include "interface/tests/panel_x11_fixture.h"

namespace tavrin::windows::testing {
namespace {

using events::PanelLayout;
using Kind = PanelLayout::Kind;
namespace panel = platform::panel;

class PanelX11Monitors : public PanelOnX11 {
 protected:
  static void SetUpTestSuite() { start_display("1"); }

  // Two side-by-side monitors over the 1280x800 screen, the right one primary
  // or none; the output keeps none of its own.
  bool split_monitors(bool right_primary, int gap = 0) {
    xcb_generic_error_t* e = nullptr;
    auto resources = x11::checked(c(),
                                  xcb_randr_get_screen_resources_current_reply(
                                      c(), xcb_randr_get_screen_resources_current(c(), root), &e),
                                  &e);
    if (!resources || xcb_randr_get_screen_resources_current_outputs_length(resources->get()) < 1)
      return false;
    const xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(resources->get())[0];
    auto set = [&](const char* name, int x, int width, bool primary, bool with_output) {
      std::vector<std::uint8_t> buffer(sizeof(xcb_randr_monitor_info_t) + 4);
      auto* info = reinterpret_cast<xcb_randr_monitor_info_t*>(buffer.data());
      info->name = x11::intern(c(), name);
      info->primary = primary;
      info->automatic = 0;
      info->nOutput = with_output ? 1 : 0;
      info->x = static_cast<std::int16_t>(x);
      info->y = 0;
      info->width = static_cast<std::uint16_t>(width);
      info->height = 800;
      info->width_in_millimeters = 300;
      info->height_in_millimeters = 200;
      if (with_output) std::memcpy(buffer.data() + sizeof(xcb_randr_monitor_info_t), &output, 4);
      return !x11::Owned<xcb_generic_error_t>(
          xcb_request_check(c(), xcb_randr_set_monitor_checked(c(), root, info)));
    };
    return set("TAVRIN-LEFT", 0, 640 - gap, false, true) &&
           set("TAVRIN-RIGHT", 640 + gap, 640 - gap, right_primary, false);
  }
  void join_monitors() {
    for (const char* name : {"TAVRIN-LEFT", "TAVRIN-RIGHT"})
      xcb_randr_delete_monitor(c(), root, x11::intern(c(), name));
    round_trip();
  }
  void own_compositing(bool own) {
    if (!compositor) {
      compositor = xcb_generate_id(c());
      xcb_create_window(c(), XCB_COPY_FROM_PARENT, compositor, root, 0, 0, 1, 1, 0,
                        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    xcb_set_selection_owner(c(), own ? compositor : XCB_NONE, x11::intern(c(), "_NET_WM_CM_S0"),
                            XCB_CURRENT_TIME);
    round_trip();
  }
  xcb_window_t compositor = 0;
};

TEST_F(PanelX11Monitors, TheMonitorUnderThePointerItsWorkAreaAndCompositingMakeTheScreen) {
  ASSERT_TRUE(split_monitors(true)) << "the server took no monitors";
  set_workarea({0, 0, 1280, 760});
  own_compositing(true);
  struct Case {
    int x, y;
    panel::Rect bounds, work;
  };
  for (const Case& k : {Case{100, 100, {0, 0, 640, 800}, {0, 0, 640, 760}},
                        Case{900, 700, {640, 0, 640, 800}, {640, 0, 640, 760}}}) {
    auto s = panel::linux::x11_screen_at(k.x, k.y, 1);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->bounds, k.bounds) << k.x;
    EXPECT_EQ(s->visible_bounds, k.work) << k.x;
    EXPECT_TRUE(s->overlay_capable);
    EXPECT_FALSE(s->display);
  }
  // In the gap between two monitors: the primary one.
  join_monitors();
  ASSERT_TRUE(split_monitors(true, 40));
  EXPECT_EQ(panel::linux::x11_screen_at(640, 10, 1)->bounds, (panel::Rect{680, 0, 600, 800}));
  // A work area beside the monitor gives the whole monitor; at scale 2 all halves.
  set_workarea({0, 0, 500, 760});
  own_compositing(false);
  auto right = panel::linux::x11_screen_at(1000, 10, 2);
  ASSERT_TRUE(right);
  EXPECT_EQ(right->visible_bounds, (panel::Rect{340, 0, 300, 400}));
  EXPECT_FALSE(right->overlay_capable);
  join_monitors();
}

TEST_F(PanelX11Monitors, ARecordingRequestOpensThePanelOnTheMonitorUnderThePointer) {
  ASSERT_TRUE(split_monitors(true));
  set_workarea({0, 0, 1280, 760});
  underneath();
  ASSERT_TRUE(warp_pointer(1000, 300));
  core->set_recording_panel_layout({Kind::Panel, 300, 100});
  core->show_recording_panel(false);
  ASSERT_TRUE(pump_until([&] { return m().recording && m().recording->window.get(); }));
  framework::Window& w = *m().recording->window.get();
  // Bottom-centred in the right monitor's work area, in device pixels.
  EXPECT_TRUE(pump_until([&] {
    return geometry(x11_id(w)) == DeviceRect{810, 660, 300, 100};
  })) << *geometry(x11_id(w));
  EXPECT_EQ(views.log->placements.back().screen_bounds.x, 640 - 810);
  // It did not take the focus.
  pump_for(100);
  EXPECT_EQ(input_focus(), underneath().window());
  join_monitors();
  core->emit(events::HideRecordingPanel{});
  ASSERT_TRUE(pump_until([&] { return app().windows().empty(); }));
}

}  // namespace
}  // namespace tavrin::windows::testing
