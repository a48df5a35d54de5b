// How long a Start keeps the controller thread: choosing the prompt,
// creating the live transcription and starting its connection in the
// background, the feed task, opening the capture (a WAV file source here)
// and publishing the recording state. Each dictation is cancelled between
// iterations, outside the measurement. The realtime service is the loopback
// one; nothing here waits for it.

#include <benchmark/benchmark.h>

#include <vector>

#include "core/audio/wav.h"
#include "core/dictation/controller.h"
#include "core/dictation/failed.h"
#include "testing/realtime_service.h"
#include "testing/recording_host.h"
#include "testing/test_ca.h"

namespace {

using namespace tavrin_core;
using namespace tavrin_core::dictation;

void StartReturnsToTheLoop(benchmark::State& state) {
  tavrin_testing::RealtimeService service(tavrin_testing::TestCa::shared());
  service.grant_sessions(1'000'000);
  auto host = tavrin_testing::RecordingHost::create(
      api::ApiClient(service.base_url(), service.realtime_url(),
                     net::HttpClient(tavrin_testing::TestCa::shared().client_context())));
  host->set_authorization(api::PaidAuthorization{"txn-1", "device-1", proof::SigningKey::generate()});
  const auto wav = host->data_dir() / "input.wav";
  if (!audio::write_wav(wav, std::vector<uint8_t>(48000, 0))) {
    state.SkipWithError("could not write the input file");
    return;
  }
  host->set_source(audio::Source::file(wav));
  Recordings recordings;
  Options options;
  for (auto _ : state) {
    start(host, recordings, options, false);
    state.PauseTiming();
    if (!recordings.active) {
      state.SkipWithError("the dictation did not start");
      break;
    }
    Active active = std::move(*recordings.active);
    recordings.active.reset();
    cancel(host, std::move(active), recordings.generation);
    reset_after_cancel(*host);
    state.ResumeTiming();
  }
  host->wait_until([&] { return host.use_count() == 1; }, std::chrono::seconds(5));
}
BENCHMARK(StartReturnsToTheLoop)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
