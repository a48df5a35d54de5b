// One frame of the recording window on a real core, 392x264: build, layout
// and paint into the scene, and the same with the scene drawn into a
// device-pixel image, at scale 1 and 2, for a listening dictation and a
// session (both shown as the edge glow, over a screen the window's size)
// and the paste-ready editor. "cpu_share_60hz" is the share of one core
// that 60 such frames a second take.

#include <benchmark/benchmark.h>

#include "interface/benchmarks/cpu_frame.h"
#include "interface/benchmarks/recording_stage.h"

namespace {

using namespace tavrin;
using namespace tavrin::framework;
using tavrin::features::recording::Phase;
using tavrin::features::recording::Snapshot;
using tavrin_core::state::SessionRecordingState;

void run(benchmark::State& bench, const std::function<void(Snapshot&)>& change) {
  const float scale = static_cast<float>(bench.range(0));
  const bool raster = bench.range(1) != 0;
  tavrin::bench::RecordingStage p(change, {392, 264}, scale, false);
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
