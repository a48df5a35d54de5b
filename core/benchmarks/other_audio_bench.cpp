// How long one pactl run takes against a real pulseaudio daemon, and whether
// the 100 ms restore fade (eleven pactl runs 10 ms apart) keeps its schedule.
// Needs pulseaudio and pactl; starts its own daemon with a null sink.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/other_audio.h"
#include "core/platform/linux_audio.h"
#include "core/support/process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavrin_core::support::ChildProcess;
using tavrin_core::support::run_process;

// A private daemon for the whole run; the environment points pactl at it.
class Daemon {
 public:
  Daemon() {
    // mkdtemp overwrites the trailing X characters in place, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/tavrin-bench-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    std::filesystem::create_directories(dir_ / "run" / "pulse");
    auto socket = (dir_ / "run" / "pulse" / "native").string();
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before pulseaudio is started to read it.
    std::ofstream(dir_ / "bench.pa")
        << "load-module module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0 socket=" << socket
        << "\nload-module module-null-sink sink_name=bench_sink channels=2\nset-default-sink bench_sink\n";
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    // In the foreground the daemon stays the direct child that this object holds. An idle time of
    // -1 keeps it from exiting while no client is connected, as happens between pactl runs.
    auto child =
        ChildProcess::start({"pulseaudio", "-n", "-F", (dir_ / "bench.pa").string(), "--daemonize=no",
                             "--exit-idle-time=-1", "--use-pid-file=no", "--log-level=error"},
                            {});
    // Leaves ready_ false, which makes each benchmark skip with an error instead of measuring.
    if (!child) return;
    daemon_.emplace(std::move(*child));
    // The socket appears some time after the process starts, so poll until pactl gets an answer.
    // The pauses alone add up to 250 × 20 ms = 5 s; if no run succeeds, ready_ stays false.
    for (int i = 0; i < 250; ++i) {
      auto info = run_process({"pactl", "info"}, {.env = {{"LC_ALL", "C"}}, .timeout = 2s});
      if (info && info->success()) {
        ready_ = true;
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  ~Daemon() {
    // The child is let go before its socket and script are deleted from under it.
    daemon_.reset();
    std::filesystem::remove_all(dir_);
  }
  bool ready() const { return ready_; }

 private:
  std::filesystem::path dir_;
  std::optional<ChildProcess> daemon_;
  bool ready_ = false;
};

// Built on the first call and shared by the benchmarks after that. Each one asks for ready() ahead
// of its loop, so the daemon's startup is not timed.
Daemon& daemon() {
  static Daemon instance;
  return instance;
}

void BM_PactlGetSinkVolume(benchmark::State& state) {
  if (!daemon().ready()) return state.SkipWithError("no pulseaudio daemon");
  for (auto _ : state) {
    auto result = run_process({"pactl", "--", "get-sink-volume", "bench_sink"},
                              {.env = {{"LC_ALL", "C"}}, .timeout = 2s});
    if (!result || !result->success()) return state.SkipWithError("pactl failed");
    benchmark::DoNotOptimize(result->out);
  }
}
BENCHMARK(BM_PactlGetSinkVolume)->Unit(benchmark::kMillisecond);

void BM_PactlSetSinkVolume(benchmark::State& state) {
  if (!daemon().ready()) return state.SkipWithError("no pulseaudio daemon");
  tavrin_core::platform::linux_audio::LinuxAudio audio;
  float volume = 0.5f;
  for (auto _ : state) {
    if (!audio.set_volume("bench_sink", volume)) return state.SkipWithError("set_volume failed");
    // Alternates 0.5, 0.6, 0.5, so each run asks for a change. The exact comparison holds because
    // the variable only takes these two literals.
    volume = volume == 0.5f ? 0.6f : 0.5f;
  }
  (void)audio.restore_volume("bench_sink", 1.0f);
}
BENCHMARK(BM_PactlSetSinkVolume)->Unit(benchmark::kMillisecond);

// The real LinuxAudio, noting when each volume step begins and ends.
struct StepLog {
  // Guards both sets and restores, which the fading side writes and the benchmark reads.
  std::mutex mutex;
  std::condition_variable changed;
  // Start and end of each set_volume call; restore_volume is only counted, below, and adds no
  // entry here.
  std::vector<std::pair<Clock::time_point, Clock::time_point>> sets;
  int restores = 0;
};

class TimedAudio final : public tavrin_core::platform::SystemAudio {
 public:
  explicit TimedAudio(std::shared_ptr<StepLog> log)
      : inner_(tavrin_core::platform::system_audio()), log_(std::move(log)) {}
  std::vector<tavrin_core::models::AudioDevice> outputs() override { return inner_->outputs(); }
  std::expected<float, std::string> volume(const std::string& sink) override { return inner_->volume(sink); }
  std::expected<void, std::string> set_volume(const std::string& sink, float volume) override {
    // The clock is read before the inner call and the lock taken after it, so a waiting benchmark
    // does not hold up the volume change. Failed calls are logged too.
    auto began = Clock::now();
    auto result = inner_->set_volume(sink, volume);
    std::lock_guard guard(log_->mutex);
    log_->sets.emplace_back(began, Clock::now());
    log_->changed.notify_all();
    return result;
  }
  std::expected<void, std::string> restore_volume(const std::string& sink, float volume) override {
    auto result = inner_->restore_volume(sink, volume);
    std::lock_guard guard(log_->mutex);
    ++log_->restores;
    log_->changed.notify_all();
    return result;
  }
  void pause_playing_media() override {}
  void resume_paused_media() override {}

 private:
  std::unique_ptr<tavrin_core::platform::SystemAudio> inner_;
  std::shared_ptr<StepLog> log_;
};

// Manual time: the span of the fade back, from its first step's start to
// its last step's end (100 ms when on schedule, plus the last run).
void BM_RestoreFade100ms(benchmark::State& state) {
  if (!daemon().ready()) return state.SkipWithError("no pulseaudio daemon");
  auto log = std::make_shared<StepLog>();
  // The factory captures the shared pointer by value, so the log lives as long as either side uses
  // it. Cues are silenced with an empty function.
  auto worker = tavrin_core::other_audio::OtherAudio::spawn(
      {.system_audio = [log] { return std::make_unique<TimedAudio>(log); },
       .play_cue = [](tavrin_core::audio::Cue) {},
       .shutdown_wait = 5000ms});
  auto settings = tavrin_core::settings::Settings::defaults();
  double worst_late_ms = 0;
  double total_late_ms = 0;
  int late_steps = 0;
  int steps = 0;
  for (auto _ : state) {
    {
      // Emptied before quiet(), since the wait below counts this iteration's steps from zero.
      std::unique_lock lock(log->mutex);
      log->sets.clear();
      log->restores = 0;
    }
    worker.quiet(settings);
    {
      std::unique_lock lock(log->mutex);
      // Wait for the whole fade down, eleven steps, before asking for the restore; otherwise its
      // steps would mix with those of the fade back.
      log->changed.wait(lock, [&] { return log->sets.size() >= 11; });
    }
    worker.restore(100ms, std::nullopt);
    std::vector<std::pair<Clock::time_point, Clock::time_point>> back;
    {
      std::unique_lock lock(log->mutex);
      log->changed.wait(lock, [&] { return log->restores >= 1; });
      // Skips the eleven steps of the fade down. At least one more must have been logged, as
      // front() and back() are used below.
      back.assign(log->sets.begin() + 11, log->sets.end());
    }
    auto first = back.front().first;
    for (size_t i = 1; i < back.size(); ++i) {
      // Step i is due 10 ms × i after the first. If step 3 starts at 31.5 ms it is 1.5 ms late and
      // counts as over 1 ms; an early step gives a negative value, which the mean takes as 0 so
      // that it cannot offset a late one.
      auto late = std::chrono::duration<double, std::milli>(back[i].first - (first + 10ms * i)).count();
      worst_late_ms = std::max(worst_late_ms, late);
      total_late_ms += std::max(late, 0.0);
      late_steps += late > 1.0;
      ++steps;
    }
    state.SetIterationTime(std::chrono::duration<double>(back.back().second - first).count());
  }
  state.counters["worst_step_late_ms"] = worst_late_ms;
  state.counters["mean_step_late_ms"] = steps ? total_late_ms / steps : 0;
  state.counters["steps_late_over_1ms_pct"] = steps ? 100.0 * late_steps / steps : 0;
  worker.shutdown();
}
BENCHMARK(BM_RestoreFade100ms)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
