// Panels of the native Wayland client on headless weston, which has no
// layer shell: the recording window and the toast open as Qt's own pop-up
// windows, and weston shows them.
#include "interface/platform/panel/panel.h"
#include "interface/tests/panel_native_fixture.h"

namespace tavrin::windows::testing {
namespace {

using Kind = events::PanelLayout::Kind;
using PanelOnWestonNatively = PanelsNatively<tavrin_testing::HeadlessWeston>;

TEST_F(PanelOnWestonNatively, TheRecordingWindowAndToastsArePopUpsThatTheCompositorShows) {
  core->set_recording_panel_layout({Kind::Panel, 300, 100});
  core->show_recording_panel(false);
  ASSERT_TRUE(pump_until([&] { return m().recording && m().recording->window.get(); }));
  framework::Window& recording = *m().recording->window.get();
  EXPECT_FALSE(recording.is_layer_surface());
  EXPECT_EQ(recording.kind(), framework::WindowKind::PopUp);
  EXPECT_TRUE(platform::panel::lacks_layer_shell());
  EXPECT_TRUE(shown(recording));

  core->toast("Latest transcription copied", events::ToastKind::Success);
  ASSERT_TRUE(pump_until([&] { return m().toast && m().toast->get(); }));
  framework::Window& toast = *m().toast->get();
  EXPECT_EQ(toast.kind(), framework::WindowKind::PopUp);
  EXPECT_TRUE(shown(toast));
  core->emit(events::HideRecordingPanel{});
  ASSERT_TRUE(pump_until([&] { return !m().recording; }));
}

}  // namespace
}  // namespace tavrin::windows::testing
