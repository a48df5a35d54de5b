// Panel windows on headless sway: the core's recording request opens a
// layer-shell surface in the panel namespace, bottom-centred on the output as
// grim sees it; a second request keeps the one surface, and hiding removes it.
#include <QImage>
#include <filesystem>
#include <string>

#include "core/support/process.h"
#include "interface/platform/panel/panel.h"
#include "interface/tests/windows_sway_fixture.h"

namespace tavrin::windows::testing {
namespace {

namespace support = tavrin_core::support;
using Kind = events::PanelLayout::Kind;

// Compares channel by channel and ignores alpha. Each difference must be under 8, so a wanted red
// of 0x30 (48) accepts 41 to 55.
bool near_colour(QRgb pixel, QRgb want) {
  return std::abs(qRed(pixel) - qRed(want)) < 8 && std::abs(qGreen(pixel) - qGreen(want)) < 8 &&
         std::abs(qBlue(pixel) - qBlue(want)) < 8;
}
constexpr QRgb kRecordingView = 0xff3060c0;  // the test view's colour

// Screen tests on sway: a test asks the core for a panel, pumps events until the window exists and
// has drawn, then reads pixels from a screenshot to see where the compositor put it.
class PanelOnSway : public WindowsOnSway {
 protected:
  void SetUp() override {
    // The skip returns from SetUp, so no windows are started without a compositor.
    if (!on_sway()) GTEST_SKIP() << "no headless sway: " << sway().why();
    start_windows();
  }
  QImage screenshot() { return grim("shot.png", QImage::Format_RGB32); }
  bool set_output_scale(const char* scale) {
    // swaymsg is given the socket explicitly, found by its file name prefix in sway's runtime
    // directory.
    std::string socket;
    for (auto& e : std::filesystem::directory_iterator(sway()->runtime_dir()))
      if (e.path().filename().string().starts_with("sway-ipc.")) socket = e.path().string();
    // The asterisk applies the scale to every output. The result is false both when the process
    // could not be run and when it ended in failure.
    auto r = support::run_process({"swaymsg", "-s", socket, "output", "*", "scale", scale},
                                  {sway()->client_env(), std::chrono::seconds(10)});
    return r && r->success();
  }
};

TEST_F(PanelOnSway, ARecordingRequestOpensALayerSurfaceAtTheBottomCentreAndHidingRemovesIt) {
  core->set_recording_panel_layout({Kind::Panel, 300, 100});
  core->show_recording_panel(false);
  ASSERT_TRUE(pump_until([&] { return m().recording && m().recording->window.get(); }));
  framework::Window& w = *m().recording->window.get();
  ASSERT_TRUE(w.is_layer_surface());
  EXPECT_FALSE(platform::panel::lacks_layer_shell());
  ASSERT_TRUE(pump_until([&] { return w.frame_count() > 0 && w.display().has_value(); }));
  // Copied out because the last screenshot check still needs the size after the window behind w
  // has closed.
  const int width = static_cast<int>(w.display()->bounds.size.width);
  const int height = static_cast<int>(w.display()->bounds.size.height);
  QImage shot;
  ASSERT_TRUE(pump_until([&] {
    shot = screenshot();
    return !shot.isNull() && near_colour(shot.pixel(width / 2, height - 50), kRecordingView);
  })) << "the panel never showed at the bottom of the output";
  // 300 px wide, centred, 100 px high.
  EXPECT_TRUE(near_colour(shot.pixel(width / 2 - 145, height - 5), kRecordingView));
  // The panel reaches 150 px either side of the centre and 100 px up, so 145 is inside while 160
  // and 110 are just outside.
  EXPECT_FALSE(near_colour(shot.pixel(width / 2 - 160, height - 50), kRecordingView));
  EXPECT_FALSE(near_colour(shot.pixel(width / 2, height - 110), kRecordingView));

  // Shown again: still the one surface.
  core->show_recording_panel(false);
  // The condition is never true, so this simply runs events for 200 ms, time for a wrongly opened
  // second window to appear.
  pump_until([] { return false; }, 200);
  EXPECT_EQ(app().windows().size(), 1u);
  core->emit(events::HideRecordingPanel{});
  ASSERT_TRUE(pump_until([&] { return app().windows().empty(); }));
  // The window list can empty before the compositor draws a new frame, so the screen is polled
  // separately.
  EXPECT_TRUE(pump_until([&] {
    shot = screenshot();
    return !shot.isNull() && !near_colour(shot.pixel(width / 2, height - 50), kRecordingView);
  }));
}

TEST_F(PanelOnSway, AtScaleTwoThePanelCoversTwiceItsLogicalSizeInDevicePixels) {
  ASSERT_TRUE(set_output_scale("2"));
  core->set_recording_panel_layout({Kind::Panel, 300, 100});
  core->show_recording_panel(false);
  ASSERT_TRUE(pump_until([&] { return m().recording && m().recording->window.get(); }));
  framework::Window& w = *m().recording->window.get();
  // Waits for the window itself to report scale 2, as well as for a first frame.
  ASSERT_TRUE(pump_until([&] { return w.frame_count() > 0 && w.scale_factor() == 2; }));
  QImage shot;
  ASSERT_TRUE(pump_until([&] {
    shot = screenshot();
    // The screenshot is in device pixels: 100 logical px become 200, so a point 190 up is covered
    // only if the panel was really scaled.
    return !shot.isNull() && near_colour(shot.pixel(shot.width() / 2, shot.height() - 190), kRecordingView);
  })) << "the panel never covered 200 device pixels above the bottom";
  const int cx = shot.width() / 2, bottom = shot.height();
  EXPECT_TRUE(near_colour(shot.pixel(cx - 295, bottom - 5), kRecordingView));
  // Half the width is now 300 device pixels: 295 is inside, 310 outside, and 210 is above the top
  // edge.
  EXPECT_FALSE(near_colour(shot.pixel(cx - 310, bottom - 100), kRecordingView));
  EXPECT_FALSE(near_colour(shot.pixel(cx, bottom - 210), kRecordingView));
  core->emit(events::HideRecordingPanel{});
  ASSERT_TRUE(pump_until([&] { return app().windows().empty(); }));
  // The scale belongs to the output, not the window, so closing the panel does not reset it.
  ASSERT_TRUE(set_output_scale("1"));
}

TEST_F(PanelOnSway, AToastIsALayerSurfaceToo) {
  core->toast("Latest transcription copied", events::ToastKind::Success);
  ASSERT_TRUE(pump_until([&] { return m().toast && m().toast->get(); }));
  EXPECT_TRUE(m().toast->get()->is_layer_surface());
  // A drawn frame shows that the surface got as far as painting, not just that it was created.
  ASSERT_TRUE(pump_until([&] { return m().toast->get()->frame_count() > 0; }));
}

}  // namespace
}  // namespace tavrin::windows::testing
