// Dictation sessions on the controller thread: how often the controller
// wakes while a session listens to silence (the capture's chunks and the
// session's 250 ms deadlines), and what one utterance's hand-off costs the
// controller (ending the utterance and starting its finishing task). The
// services are the loopback ones; nothing here waits for them.

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "core/audio/wav.h"
#include "core/dictation/controller.h"
#include "core/dictation/session.h"
#include "testing/realtime_service.h"
#include "testing/recording_host.h"
#include "testing/test_ca.h"

namespace {

using namespace std::chrono_literals;
using namespace tavrin_core;
using namespace tavrin_core::dictation;

// Builds a recording host whose HTTP client points at the loopback service and whose audio source
// is a file of 4800 zero bytes. The result is null when that file cannot be written, so both
// benchmarks check it before using the host.
std::shared_ptr<tavrin_testing::RecordingHost> silent_host(tavrin_testing::RealtimeService& service) {
  auto host = tavrin_testing::RecordingHost::create(
      api::ApiClient(service.base_url(), service.realtime_url(),
                     net::HttpClient(tavrin_testing::TestCa::shared().client_context())));
  host->set_authorization(api::PaidAuthorization{"txn-1", "device-1", proof::SigningKey::generate()});
  const auto wav = host->data_dir() / "silence.wav";
  if (!audio::write_wav(wav, std::vector<uint8_t>(4800, 0))) return nullptr;
  host->set_source(audio::Source::file(wav));
  return host;
}

void IdleListeningSessionWakeUps(benchmark::State& state) {
  tavrin_testing::RealtimeService service(tavrin_testing::TestCa::shared());
  auto host = silent_host(service);
  if (!host) {
    state.SkipWithError("could not write the input file");
    return;
  }
  Options options;
  // The counter is shared: the controller gets it through the options, and the loop below reads it
  // from this thread, hence the atomic.
  options.wakeups = std::make_shared<std::atomic<uint64_t>>(0);
  {
    // The inner scope destroys the controller before the wait at the end of the function, which
    // needs the controller's reference to the host gone.
    auto controller = Controller::spawn(host, options);
    controller.command(command::ToggleSession{});
    // Counting starts only once the session listens, so the wake-ups of starting it stay out of
    // the result.
    if (!host->wait_until(
            [&] {
              return host->app_state().session_recording_state == state::SessionRecordingState::Listening;
            },
            3s)) {
      state.SkipWithError("the session did not start");
      return;
    }
    uint64_t woke = 0;
    double seconds = 0;
    for (auto _ : state) {
      // Each pass adds the counter's change over one sleep. The elapsed time is measured because a
      // sleep may overrun: 12 wake-ups in 3.0 s give 4 per second.
      const uint64_t before = options.wakeups->load();
      const auto began = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(1s);
      woke += options.wakeups->load() - before;
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }
    state.counters["wakeups_per_s"] = static_cast<double>(woke) / seconds;
    controller.command(command::Cancel{});
  }
  // Waits up to 5 s until this function holds the last reference to the host. The service is
  // declared before the host and so is destroyed after it.
  host->wait_until([&] { return host.use_count() == 1; }, 5s);
}
// The count is fixed because each iteration sleeps for a second.
BENCHMARK(IdleListeningSessionWakeUps)->Unit(benchmark::kMillisecond)->Iterations(3);

void UtteranceHandOff(benchmark::State& state) {
  tavrin_testing::RealtimeService service(tavrin_testing::TestCa::shared());
  service.grant_sessions(1'000'000);
  auto host = silent_host(service);
  if (!host) {
    state.SkipWithError("could not write the input file");
    return;
  }
  Options options;
  auto [sender, receiver] = support::channel<Message>();
  {
    Sessions sessions;
    // The callback holds a reference to the receiver and the sessions a pointer to the options, so
    // the inner scope ends the sessions before either goes away.
    sessions.attach(host, &options, [&receiver] { return receiver.sender(); });
    sessions.start(std::nullopt);
    if (!sessions.is_capturing()) {
      state.SkipWithError("the session did not start");
      return;
    }
    for (auto _ : state) {
      // Opening the utterance and building its last chunk stay outside the timing; only handling
      // the chunk that ends the speech is measured.
      state.PauseTiming();
      audio::ProcessedChunk start;
      start.pcm.assign(4800, 1);
      start.voiced = start.speech_started = true;
      sessions.handle(message::SessionAudio{std::move(start), 1});
      audio::ProcessedChunk end;
      end.pcm.assign(960, 1);
      end.voiced = end.speech_ended = true;
      state.ResumeTiming();
      sessions.handle(message::SessionAudio{std::move(end), 1});
    }
    sessions.end();
  }
  receiver.close();
  host->wait_until([&] { return host.use_count() == 1; }, 10s);
}
BENCHMARK(UtteranceHandOff)->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace
