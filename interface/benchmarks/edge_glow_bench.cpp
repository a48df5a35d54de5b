// One frame of the edge glow overlay on a real core, full screen at
// 1920x1080 as on a layer-shell surface: build, layout and paint into the
// scene, and the same with the scene drawn into a device-pixel image, at
// scale 1 and 2. The glow frame listens to a moving level; the toss frame
// is a frame of a panel grabbed, dragged and thrown over and over.
// "cpu_share_60hz" is the share of one core that 60 such frames a second take.

#include <benchmark/benchmark.h>

#include "interface/benchmarks/cpu_frame.h"
#include "interface/benchmarks/recording_stage.h"
#include "interface/features/recording/edge_glow/overlay.h"

namespace {

using namespace tavrin;
using namespace tavrin::framework;
using tavrin::features::recording::Phase;
using tavrin::features::recording::Snapshot;
namespace content = tavrin::features::recording::content;
using tavrin::bench::cpu_seconds;
using tavrin::bench::report_frames;

constexpr Size kScreen{1920, 1080};

struct Overlay {
  explicit Overlay(float scale)
      : stage(
            [](Snapshot& s) {
              s.recording_phase = Phase::Recording;
              s.is_anchored = true;
            },
            kScreen, scale, true) {}
  // About ten level events a second, as the core sends them.
  void level() {
    if (++frames % 6 != 0) return;
    stage.state.update(app(), [this](state::AppState& a, Context<state::AppState>& cx) {
      a.input_level_db = float(-40 + 24 * ((frames / 6) % 5) / 4.0);
      cx.notify();
    });
  }
  void frame(bool raster) { stage.frame(raster); }
  // The toss's next pointer event: grabbed at the panel, dragged towards
  // the screen's centre for 20 frames with a wobble, released there, so
  // that it flies to the opposite edge; a new grab once it has settled.
  void toss_step() {
    namespace overlay = tavrin::features::recording::edge_glow::overlay;
    auto& a = app();
    auto* glow = std::get_if<content::Glow>(&stage.view.slot()->value.content);
    const auto& o = glow->overlay.slot()->value;
    if (!o.gesture()) {
      const features::recording::Rect screen{0, 0, kScreen.width, kScreen.height};
      const auto g = overlay::geometry_of(
          overlay::screen_of({screen, true, screen, screen, std::nullopt, true}), kScreen);
      const auto centre = overlay::dock_placement(o.dock(stage.state.read(a)), g, 0).panel_centre;
      step = 0;
      pointer = {float(centre.x), float(centre.y)};
      stage.w->dispatch_mouse_down({MouseButton::Left, pointer, {}, 1});
      return;
    }
    if (step < 20) {
      ++step;
      const float dx = (kScreen.width / 2 - pointer.x) / float(21 - step);
      const float dy = (kScreen.height / 2 - pointer.y) / float(21 - step);
      const float wobble = step % 2 ? 12.f : -12.f;
      pointer = {pointer.x + dx + wobble, pointer.y + dy - wobble};
      stage.w->dispatch_mouse_move({pointer, MouseButton::Left, {}});
      if (step == 20) stage.w->dispatch_mouse_up({MouseButton::Left, pointer, {}, 1});
    }
  }
  tavrin::bench::RecordingStage stage;
  App& app() { return *stage.h.app; }
  int frames = 0, step = 0;
  Point pointer;
};

void BM_GlowFrame(benchmark::State& bench) {
  Overlay o(static_cast<float>(bench.range(0)));
  const bool raster = bench.range(1) != 0;
  const double start = cpu_seconds();
  for (auto _ : bench) {
    o.level();
    o.frame(raster);
  }
  report_frames(bench, start);
}

void BM_TossFrame(benchmark::State& bench) {
  Overlay o(static_cast<float>(bench.range(0)));
  const bool raster = bench.range(1) != 0;
  const double start = cpu_seconds();
  for (auto _ : bench) {
    o.level();
    o.toss_step();
    o.frame(raster);
  }
  report_frames(bench, start);
}

// {scale, raster}
BENCHMARK(BM_GlowFrame)->ArgsProduct({{1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TossFrame)->ArgsProduct({{1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
