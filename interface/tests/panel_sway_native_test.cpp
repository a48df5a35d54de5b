// Panels of the native Wayland client on headless sway: the recording
// window and the toast are layer surfaces of the framework's presenter
// beside Qt's own Wayland connection, and sway shows them over the output.
#include <QImage>

#include "interface/platform/panel/panel.h"
#include "interface/tests/panel_native_fixture.h"

namespace tavrin::windows::testing {
namespace {

using Kind = events::PanelLayout::Kind;
using PanelOnSwayNatively = PanelsNatively<tavrin_testing::HeadlessSway>;

TEST_F(PanelOnSwayNatively, TheRecordingWindowAndToastsAreLayerSurfaces) {
  core->set_recording_panel_layout({Kind::Panel, 300, 100});
  core->show_recording_panel(false);
  ASSERT_TRUE(pump_until([&] { return m().recording && m().recording->window.get(); }));
  EXPECT_TRUE(m().recording->window.get()->is_layer_surface());
  EXPECT_FALSE(platform::panel::lacks_layer_shell());
  core->toast("Latest transcription copied", events::ToastKind::Success);
  ASSERT_TRUE(pump_until([&] { return m().toast && m().toast->get(); }));
  EXPECT_TRUE(m().toast->get()->is_layer_surface());
  // Both drawn over the bottom of the output, where nothing else is.
  const auto shot = compositor()->runtime_dir() / "panels.png";
  int drawn = 0;
  EXPECT_TRUE(pump_until(
      [&] {
        auto ran = tavrin_core::support::run_process({"grim", shot.string()},
                                                     {compositor()->client_env(), std::chrono::seconds(10)});
        const QImage image(QString::fromStdString(shot.string()));
        if (!ran || !ran->success() || image.isNull()) return false;
        const QColor empty = image.pixelColor(0, 0);
        drawn = 0;
        for (int y = image.height() - 300; y < image.height(); ++y)
          for (int x = 0; x < image.width(); ++x) drawn += image.pixelColor(x, y) != empty;
        return drawn > 2000;
      },
      10000))
      << drawn << " pixels drawn; see " << shot;
  core->emit(events::HideRecordingPanel{});
  ASSERT_TRUE(pump_until([&] { return !m().recording; }));
}

}  // namespace
}  // namespace tavrin::windows::testing
