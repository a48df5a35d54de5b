// One frame of the recording panel on a real core: build, layout and paint
// into the scene, and the same with the scene drawn into a device-pixel
// image, at scale 1 and 2, for the live waveform (animating every frame),
// the paste-ready editor and the expanded session line. "cpu_share_60hz"
// is the share of one core that 60 such frames a second take.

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
using tavrin_core::state::SessionRecordingState;

struct Panel {
  explicit Panel(const std::function<void(Snapshot&)>& change, float scale) {
    h.app->set_global(theme::Theme::for_appearance(true));
    ui::text_input::bind_keys(*h.app);
    ui::menu_list::bind_keys(*h.app);
    auto opened = home.open();
    core = opened->core;
    state = state::AppState::create(*h.app, core, std::move(opened->events), gate);
    core->update_state([&](Snapshot& s) { change(s); });
    const Snapshot want = core->app_state();
    tavrin_testing::eventually([&] {
      h.app->run_until_idle();
      return state.read(*h.app).snapshot == want && !state.read(*h.app).loading();
    });
    WindowOptions o;
    o.bounds = {{0, 0}, {392, 264}};
    o.headless = true;
    o.scale_factor = scale;
    w = &h.app->open_window(o, [this](Window& win, App& a) -> AnyElement {
      if (!view) view = RecordingWindowView::create(state, win, a);
      return framework::view(view);
    });
    // Transitions and springs at rest, bounds measured.
    for (int i = 0; i < 60; ++i) frame(false);
  }
  ~Panel() {
    h.app->close_window(*w);
    view = {};
    tavrin_testing::eventually([&] {
      h.app->run_until_idle();
      return !state.read(*h.app).loading();
    });
    gate->close();
  }
  // Build, layout and paint into the scene; with `raster` also the scene
  // drawn into one device-pixel image kept from frame to frame, as into a
  // window's backing store.
  void frame(bool raster) {
    h.app->advance_clock(std::chrono::microseconds(16667));
    h.app->run_until_idle();
    w->draw();
    if (!raster) return;
    const float scale = w->scale_factor();
    const QSize device(int(w->viewport_size().width * scale), int(w->viewport_size().height * scale));
    if (backing.size() != device) backing = QImage(device, QImage::Format_ARGB32_Premultiplied);
    backing.fill(Qt::transparent);
    QPainter painter(&backing);
    w->scene().draw(painter, scale);
  }
  QImage backing;

  testing::InterfaceHarness h;
  tavrin_testing::CoreHome home;
  std::shared_ptr<tavrin_core::app::Core> core;
  std::shared_ptr<app::PostGate> gate = app::PostGate::open(*h.app);
  Entity<state::AppState> state;
  Window* w = nullptr;
  Entity<RecordingWindowView> view;
};

void run(benchmark::State& bench, const std::function<void(Snapshot&)>& change) {
  const float scale = static_cast<float>(bench.range(0));
  const bool raster = bench.range(1) != 0;
  Panel p(change, scale);
  const double start = tavrin::bench::cpu_seconds();
  for (auto _ : bench) p.frame(raster);
  tavrin::bench::report_frames(bench, start);
}

void BM_ListeningFrame(benchmark::State& bench) {
  run(bench, [](Snapshot& s) { s.recording_phase = Phase::Recording; });
}
void BM_PasteReadyFrame(benchmark::State& bench) {
  run(bench, [](Snapshot& s) {
    s.pending_paste_text = "Thanks for the quick reply. I'll send the revised draft by Friday afternoon.";
    s.pending_paste_source = "thanks for the quick reply";
  });
}
void BM_SessionFrame(benchmark::State& bench) {
  run(bench, [](Snapshot& s) {
    s.recording_phase = Phase::Recording;
    s.is_session = true;
    s.session_recording_state = SessionRecordingState::Speaking;
    s.session_elapsed_seconds = 425;
  });
}

// {scale, raster}
BENCHMARK(BM_ListeningFrame)->ArgsProduct({{1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PasteReadyFrame)->ArgsProduct({{1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SessionFrame)->ArgsProduct({{1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
