// Panel windows on headless weston, which has no layer shell: the recording
// window opens as a pop-up, and from then on panels open as pop-ups without
// asking the compositor again. (A program of its own: the refusal is kept for
// the rest of the process.)
#include "core/support/log.h"
#include "interface/framework/platform_window.h"
#include "interface/platform/panel/panel.h"
#include "interface/tests/windows_fixture.h"
#include "testing/wayland_display.h"

namespace tavrin::windows::testing {
namespace {

namespace support = tavrin_core::support;
using Kind = events::PanelLayout::Kind;

class PanelOnWeston : public WindowsOnCore {
 protected:
  void SetUp() override {
    if (auto why = tavrin_testing::HeadlessWeston::unavailable()) GTEST_SKIP() << *why;
    auto w = tavrin_testing::HeadlessWeston::start();
    ASSERT_TRUE(w) << w.error();
    weston = std::move(*w);
    env = std::make_unique<tavrin_testing::ScopedEnv>("WAYLAND_DISPLAY", weston->socket().c_str());
    start_windows();
  }
  std::unique_ptr<tavrin_testing::HeadlessWeston> weston;
  std::unique_ptr<tavrin_testing::ScopedEnv> env;
};

TEST_F(PanelOnWeston, TheRecordingWindowFallsBackToAPopUpAndLaterPanelsOpenAsPopUps) {
  support::log::Capture capture(spdlog::level::info);
  core->set_recording_panel_layout({Kind::Panel, 300, 100});
  core->show_recording_panel(false);
  ASSERT_TRUE(pump_until([&] { return m().recording && m().recording->window.get(); }));
  framework::Window& w = *m().recording->window.get();
  EXPECT_FALSE(w.is_layer_surface());
  ASSERT_NE(w.platform()->qwindow(), nullptr);
  EXPECT_EQ(w.kind(), framework::WindowKind::PopUp);
  EXPECT_TRUE(platform::panel::lacks_layer_shell());
  EXPECT_EQ(platform::panel::window_kind(), framework::WindowKind::PopUp);

  // The toast goes straight to a pop-up: nobody asks for a layer surface again.
  const auto asked = capture.records_for("tavrin::framework::window").size();
  core->toast("Latest transcription copied", events::ToastKind::Success);
  ASSERT_TRUE(pump_until([&] { return m().toast && m().toast->get(); }));
  EXPECT_EQ(m().toast->get()->kind(), framework::WindowKind::PopUp);
  EXPECT_EQ(capture.records_for("tavrin::framework::window").size(), asked);
  core->emit(events::HideRecordingPanel{});
  ASSERT_TRUE(pump_until([&] { return !m().recording; }));
  EXPECT_EQ(app().windows().size(), 1u);
}

}  // namespace
}  // namespace tavrin::windows::testing
