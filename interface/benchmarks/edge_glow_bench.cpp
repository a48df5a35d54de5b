// One frame of the edge glow overlay on a real core, full screen at
// 1920x1080 as on a layer-shell surface: build, layout and paint into the
// scene, and the same with the scene drawn into a device-pixel image, at
// scale 1 and 2. The glow frame listens to a moving level; the toss frame
// is a frame of a panel grabbed, dragged and thrown over and over.
// "cpu_share_60hz" is the share of one core that 60 such frames a second take.

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <chrono>
#include <functional>
#include <memory>

#include "core/app/core.h"
#include "interface/benchmarks/cpu_frame.h"
#include "interface/app/post_gate.h"
#include "interface/app/state.h"
#include "interface/features/recording/recording_window_view.h"
#include "interface/ui/menu_list.h"
#include "interface/ui/text_input.h"
#include "testing/core_home.h"
#include "testing/interface_harness.h"
#include "testing/threads.h"

namespace {

using namespace tavrin;
using namespace tavrin::framework;
using tavrin::features::recording::Phase;
using tavrin::features::recording::RecordingWindowView;
using tavrin::features::recording::Snapshot;
namespace content = tavrin::features::recording::content;
using tavrin::bench::cpu_seconds;
using tavrin::bench::report_frames;

constexpr Size kScreen{1920, 1080};

struct Overlay {
  explicit Overlay(float scale) {
    h.app->set_global(theme::Theme::for_appearance(true));
    ui::text_input::bind_keys(*h.app);
    ui::menu_list::bind_keys(*h.app);
    auto opened = home.open();
    core = opened->core;
    state = state::AppState::create(*h.app, core, std::move(opened->events), gate);
    core->update_state([&](Snapshot& s) {
      s.recording_phase = Phase::Recording;
      s.is_anchored = true;
    });
    const Snapshot want = core->app_state();
    tavrin_testing::eventually([&] {
      h.app->run_until_idle();
      return state.read(*h.app).snapshot == want && !state.read(*h.app).loading();
    });
    WindowOptions o;
    o.bounds = {{0, 0}, kScreen};
    o.headless = true;
    o.scale_factor = scale;
    o.transparent = true;
    w = &h.app->open_window(o, [this](Window& win, App& a) -> AnyElement {
      if (!view) view = RecordingWindowView::create(state, win, a);
      return framework::view(view);
    });
    w->draw();
    const features::recording::Rect screen{0, 0, kScreen.width, kScreen.height};
    view.update(*h.app, [&](RecordingWindowView& v, Context<RecordingWindowView>& cx) {
      v.place({screen, true, screen, screen, std::nullopt, true}, cx);
    });
    // The glow in, the microphone's spring at rest.
    for (int i = 0; i < 60; ++i) frame(false);
  }
  ~Overlay() {
    h.app->close_window(*w);
    view = {};
    tavrin_testing::eventually([&] {
      h.app->run_until_idle();
      return !state.read(*h.app).loading();
    });
    gate->close();
  }
  // About ten level events a second, as the core sends them.
  void level() {
    if (++frames % 6 != 0) return;
    state.update(*h.app, [this](state::AppState& a, Context<state::AppState>& cx) {
      a.input_level_db = float(-40 + 24 * ((frames / 6) % 5) / 4.0);
      cx.notify();
    });
  }
  void frame(bool raster) {
    h.app->advance_clock(std::chrono::microseconds(16667));
    h.app->run_until_idle();
    w->draw();
    if (!raster) return;
    const float scale = w->scale_factor();
    const QSize device(int(kScreen.width * scale), int(kScreen.height * scale));
    if (backing.size() != device) backing = QImage(device, QImage::Format_ARGB32_Premultiplied);
    backing.fill(Qt::transparent);
    QPainter painter(&backing);
    w->scene().draw(painter, scale);
  }
  // The toss's next pointer event: grabbed at the panel, dragged up and
  // right for 20 frames, released; a new grab once it has finished.
  void toss_step() {
    auto* glow = std::get_if<content::Glow>(&view.slot()->value.content);
    const auto& gesture = glow->overlay.slot()->value.gesture();
    const Point rest{kScreen.width / 2, kScreen.height - 40};
    if (!gesture) {
      step = 0;
      pointer = rest;
      w->dispatch_mouse_down({MouseButton::Left, pointer, {}, 1});
      return;
    }
    if (step < 20) {
      ++step;
      pointer = {pointer.x + (step % 2 ? 30.f : -30.f) + 6, pointer.y - 18};
      w->dispatch_mouse_move({pointer, MouseButton::Left, {}});
      if (step == 20) w->dispatch_mouse_up({MouseButton::Left, pointer, {}, 1});
    }
  }
  QImage backing;
  int frames = 0, step = 0;
  Point pointer;

  testing::InterfaceHarness h;
  tavrin_testing::CoreHome home;
  std::shared_ptr<tavrin_core::app::Core> core;
  std::shared_ptr<app::PostGate> gate = app::PostGate::open(*h.app);
  Entity<state::AppState> state;
  Window* w = nullptr;
  Entity<RecordingWindowView> view;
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
