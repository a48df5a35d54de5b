// The edge glow on headless sway: the recording window is a full-screen
// layer surface that takes the pointer only in its regions. A click beside
// the panel reaches the surface below; the panel grabbed with the virtual
// pointer follows it, is thrown to the right edge, lands with a squash and
// settles there for that recording only (no setting changes); a drop on the
// edge it came from settles back.
#include <QImage>
#include <chrono>
#include <filesystem>
#include <string>

#include "core/support/process.h"
#include "interface/features/recording/recording_window_view.h"
#include "interface/platform/panel/panel.h"
#include "interface/tests/windows_sway_fixture.h"
#include "testing/virtual_pointer.h"

namespace tavrin::windows::testing {
namespace {

namespace support = tavrin_core::support;
using features::recording::RecordingWindowView;
using features::recording::edge_glow::overlay::EdgeGlowOverlay;
using Dock = tavrin_core::settings::AnchoredDictationDock;
using framework::App;
using framework::Context;

class GlowOnSway : public WindowsOnSway {
 protected:
  void SetUp() override {
    if (!on_sway()) GTEST_SKIP() << "no headless sway: " << sway().why();
    Views v = production_views();
    // The real recording view, kept for the test to look into.
    v.recording_view = [this](const framework::Entity<state::AppState>& s, framework::Window& w, App& a) {
      view = RecordingWindowView::create(s, w, a);
      return recording_window::View{
          [v = view](framework::Window&, App&) -> framework::AnyElement { return framework::view(v); },
          [weak = view.downgrade()](const features::recording::RecordingPlacement& p, App& a2) {
            weak.update(a2,
                        [&](RecordingWindowView& rv, Context<RecordingWindowView>& cx) { rv.place(p, cx); });
          }};
    };
    start_windows(v);
  }
  // Runs the event loop, the injected clock following the real one.
  bool pump(const std::function<bool()>& done, int ms = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    auto last = std::chrono::steady_clock::now();
    while (!done()) {
      const auto now = std::chrono::steady_clock::now();
      if (now > until) return false;
      app().advance_clock(now - last);
      last = now;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      app().run_until_idle();
      if (on_frame) on_frame();
    }
    return true;
  }
  EdgeGlowOverlay* glow() {
    if (!view) return nullptr;
    auto* shown = std::get_if<features::recording::content::Glow>(&view.slot()->value.content);
    return shown ? &shown->overlay.slot()->value : nullptr;
  }
  QImage screenshot() { return grim("glow.png", QImage::Format_ARGB32); }
  static bool dark(QRgb p) { return qRed(p) < 40 && qGreen(p) < 40 && qBlue(p) < 40; }

  framework::Entity<RecordingWindowView> view;
  std::function<void()> on_frame;
};

TEST_F(GlowOnSway, APanelThrownToTheRightLandsAndSettlesForThatRecordingOnly) {
  const auto dock_before = core->get_settings().anchoredDictationDock;
  // A light surface under everything, recording where it is clicked.
  auto below = std::make_shared<std::vector<framework::Point>>();
  framework::WindowOptions back;
  back.kind = framework::WindowKind::LayerShell;
  back.layer_shell.scope = "tavrin-test-background";
  back.layer_shell.layer = framework::Layer::Background;
  back.layer_shell.anchors = framework::anchor::kTop | framework::anchor::kBottom | framework::anchor::kLeft |
                             framework::anchor::kRight;
  back.layer_shell.exclusive_zone = -1;
  framework::Window& background =
      app().open_window(back, [below](framework::Window&, App&) -> framework::AnyElement {
        return framework::div()
            .size_full()
            .bg(framework::rgb(0x8090a0))
            .on_mouse_down(framework::MouseButton::Left,
                           [below](const framework::MouseDownEvent& e, framework::Window&, App&) {
                             below->push_back(e.position);
                           });
      });
  ASSERT_TRUE(pump([&] { return background.frame_count() > 0 && background.display().has_value(); }));

  core->update_state([](auto& s) {
    s.recording_phase = tavrin_core::state::RecordingPhase::Recording;
    s.is_anchored = true;
  });
  core->show_recording_panel(false);
  ASSERT_TRUE(pump([&] {
    auto* g = glow();
    return g && manager.read(app()).recording && manager.read(app()).recording->window.get() &&
           manager.read(app()).recording->window.get()->frame_count() > 2;
  })) << "the glow never showed";
  framework::Window& w = *manager.read(app()).recording->window.get();
  ASSERT_TRUE(w.is_layer_surface());
  const auto output = background.display()->bounds;
  const auto width = std::uint32_t(output.size.width), height = std::uint32_t(output.size.height);
  ASSERT_TRUE(pump([&] { return w.viewport_size() == output.size; })) << "the glow does not cover the output";

  // The dark panel at the bottom centre, 40 px above the edge.
  QImage shot;
  ASSERT_TRUE(pump([&] {
    shot = screenshot();
    return !shot.isNull() && dark(shot.pixel(int(width / 2 - 165), int(height - 40)));
  })) << "no panel at the bottom of the screen";
  shot.save(QString::fromStdString(
      (std::filesystem::path(tavrin::testing::kBuildDir) / "gallery" / "recording-glow-sway-bottom.png")
          .string()));
  EXPECT_FALSE(dark(shot.pixel(int(width - 40), int(height / 2))));

  auto pointer = tavrin_testing::VirtualPointer::connect(sway()->socket());
  ASSERT_TRUE(pointer) << pointer.error();
  // Beside the panel, outside every region: the surface below is clicked.
  ASSERT_TRUE((*pointer)->move_to(width / 3, height / 2, width, height));
  ASSERT_TRUE(pump([&] { return background.mouse_position().x == float(width / 3); }));
  pump([] { return false; }, 300);
  ASSERT_TRUE((*pointer)->click());
  ASSERT_TRUE(pump([&] { return !below->empty(); }))
      << "the click did not reach the surface below; regions "
      << (w.input_region() ? int(w.input_region()->size()) : -1) << " background mouse "
      << background.mouse_position().x << " glow mouse " << w.mouse_position().x;
  EXPECT_EQ(below->back(), (framework::Point{float(width / 3), float(height / 2)}));

  // Grabbed: the panel follows the pointer, then flies off to the right.
  const std::uint32_t x0 = width / 2, y0 = height - 40;
  ASSERT_TRUE((*pointer)->move_to(x0, y0, width, height));
  pump([] { return false; }, 100);
  ASSERT_TRUE((*pointer)->press());
  ASSERT_TRUE(pump([&] { return glow()->gesture().has_value(); })) << "the grab never reached the panel";
  const std::size_t clicks = below->size();
  for (int k = 1; k <= 6; ++k) {
    ASSERT_TRUE((*pointer)->move_to(x0 + 25 * k, y0 - 10 * k, width, height));
    pump([] { return false; }, 12);
  }
  ASSERT_TRUE(pump([&] {
    return glow()->gesture() && glow()->gesture()->toss.held && glow()->gesture()->toss.held->x == x0 + 150;
  })) << "the panel did not follow the pointer";
  for (int k = 1; k <= 6; ++k) {
    ASSERT_TRUE((*pointer)->move_to(x0 + 150 + 60 * k, y0 - 60 - 10 * k, width, height));
    pump([] { return false; }, 8);
  }
  double squash = 0;
  bool flew = false;
  on_frame = [&] {
    if (auto* g = glow(); g && g->gesture()) {
      flew |= g->gesture()->toss.phase == features::recording::anchored::toss::TossPhase::Flying;
      if (g->gesture()->toss.phase == features::recording::anchored::toss::TossPhase::Docking)
        squash = std::max(squash, g->gesture()->toss.impact);
    }
  };
  ASSERT_TRUE((*pointer)->release());
  ASSERT_TRUE(
      pump([&] { return glow()->docked_edge() == std::uint8_t(Dock::right) && !glow()->gesture(); }, 8000))
      << "the panel never settled on the right";
  on_frame = {};
  EXPECT_TRUE(flew);
  EXPECT_GT(squash, 0.2) << "no landing squash";
  EXPECT_EQ(below->size(), clicks) << "the drag leaked to the surface below";
  EXPECT_EQ(core->get_settings().anchoredDictationDock, dock_before) << "a toss changes no setting";
  // Seen on the screen: the panel stands at the right edge now.
  const int side_y = int(height / 2);
  ASSERT_TRUE(pump([&] {
    shot = screenshot();
    return !shot.isNull() && dark(shot.pixel(int(width - 40), side_y - 162));
  })) << "no panel at the right edge";
  shot.save(QString::fromStdString(
      (std::filesystem::path(tavrin::testing::kBuildDir) / "gallery" / "recording-glow-sway-right.png")
          .string()));
  EXPECT_FALSE(dark(shot.pixel(int(width / 2 - 165), int(height - 40))));

  // A drop on the same edge settles back there.
  ASSERT_TRUE((*pointer)->move_to(width - 40, std::uint32_t(side_y), width, height));
  pump([] { return false; }, 100);
  ASSERT_TRUE((*pointer)->press());
  ASSERT_TRUE(pump([&] { return glow()->gesture().has_value(); }));
  ASSERT_TRUE((*pointer)->move_to(width - 60, std::uint32_t(side_y + 30), width, height));
  pump([] { return false; }, 400);  // the pointer rests: a drop, not a throw
  ASSERT_TRUE((*pointer)->release());
  ASSERT_TRUE(pump([&] { return !glow()->gesture() || !glow()->gesture()->toss.held; }, 2000));
  if (glow()->gesture()) {
    EXPECT_EQ(glow()->gesture()->toss.target_edge, Dock::right);
  }
  ASSERT_TRUE(pump([&] { return !glow()->gesture(); }, 8000)) << "the drop never settled";
  EXPECT_EQ(glow()->docked_edge(), std::uint8_t(Dock::right));
  EXPECT_EQ(core->get_settings().anchoredDictationDock, dock_before);
  EXPECT_EQ(below->size(), clicks);
}

}  // namespace
}  // namespace tavrin::windows::testing
