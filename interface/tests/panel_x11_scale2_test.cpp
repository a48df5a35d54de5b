// Panel windows on Xvfb with openbox at scale 2: the recording window, its
// click regions and a toast are placed in device pixels, twice their logical
// size. (A program of its own: Qt reads the scale once per process.)
#include "interface/tests/panel_x11_fixture.h"

namespace tavrin::windows::testing {
namespace {

using events::PanelLayout;
using Kind = PanelLayout::Kind;

class PanelX11Scale2 : public PanelOnX11 {
 protected:
  static void SetUpTestSuite() { start_display("2"); }
};

TEST_F(PanelX11Scale2, TheRecordingWindowAndItsClickRegionsArePlacedInDevicePixels) {
  set_workarea({0, 0, 1280, 760});
  auto& test_window = underneath();
  ASSERT_TRUE(warp_pointer(600, 300));
  core->set_recording_panel_layout({Kind::Panel, 300, 100});
  core->show_recording_panel(false);
  ASSERT_TRUE(pump_until([&] { return m().recording && m().recording->window.get(); }));
  framework::Window& w = *m().recording->window.get();
  EXPECT_EQ(w.scale_factor(), 2);
  // Bottom-centred in the 640x380 logical work area: 170,280 300x100.
  EXPECT_TRUE(pump_until([&] {
    return geometry(x11_id(w)) == DeviceRect{340, 560, 600, 200};
  })) << *geometry(x11_id(w));
  EXPECT_EQ(views.log->placements.back().screen_bounds.x, -170);
  core->set_recording_panel_click_regions(std::vector<models::ClickRegion>{{10, 20, 30.5, 40}});
  EXPECT_TRUE(pump_until([&] {
    return input_shape(x11_id(w)) == std::vector<DeviceRect>{{20, 40, 61, 80}};
  })) << ::testing::PrintToString(input_shape(x11_id(w)));
  // Inside the panel but outside its region: the window underneath.
  ASSERT_TRUE(click_at(640, 700));
  EXPECT_EQ(test_window.wait_for_clicks(1).size(), 1u);
  EXPECT_EQ(input_focus(), test_window.window());
  core->emit(events::HideRecordingPanel{});
  ASSERT_TRUE(pump_until([&] { return app().windows().empty(); }));
}

TEST_F(PanelX11Scale2, AToastIsPlacedInDevicePixels) {
  set_workarea({0, 0, 1280, 760});
  underneath();
  core->toast("Latest transcription copied", events::ToastKind::Success);
  ASSERT_TRUE(pump_until([&] { return m().toast && m().toast->get(); }));
  framework::Window& w = *m().toast->get();
  EXPECT_TRUE(pump_until([&] {
    // (640 - 400) / 2, 380 - 95 in the logical work area.
    return geometry(x11_id(w)) == DeviceRect{240, 570, 800, 254};
  })) << *geometry(x11_id(w));
}

}  // namespace
}  // namespace tavrin::windows::testing
