// Key release to text in the focused window, for a whole dictation on a
// private X desktop (the real core, listener, capture, desktop layer and
// clipboard) whose loopback realtime and processing services answer at
// once. The window is the stand's own, which reads the clipboard at Ctrl+V,
// or mousepad, whose title gains "*" when the text lands in its buffer.
// Beside each dictation, in turn with it, the anchor: another application
// holds the same text and a plain XTEST Ctrl+V pastes it into the same
// window, from the chord to the text seen. That application keeps running
// when the core takes the clipboard from it, as a desktop application does.
// Control_R is held through espeak-ng speech and released shortly after it
// ends, before the end of speech closes the turn, as a user does. Each
// dictation's time is split at what the services and the core show:
//
//   connection_wait_ms  release -> the last commit reaches the realtime
//                       service: stopping the capture, the wait for the
//                       connection outcome and for the feed
//   finish_ms           -> the processing socket gets "finish": the last
//                       turn's transcript, closing the socket, handing the
//                       transcript to the warm processing session
//   processing_ms       -> the snapshot turns Idle: the processed result is
//                       read and delivery begins
//   paste_ms            -> the window shows the text: storing the record,
//                       remembering and setting the clipboard, the
//                       keystroke and the window's read
//
// stored_processing_ms is the record's processing time (stop to processed).
// The clipboard restore and the next press are outside the measurement.
// chord_to_text_ms is the anchor's time, and ratio_of_medians the dictation's
// median over the anchor's.
//
// With others_in_turn:1, every second dictation leaves other audio playing
// and plays no cue, so that nothing of the sound server runs beside its
// paste; the others lower the volume, the default, whose restore starts
// at the stop. Their release-to-text times are reported apart
// (others_playing_*), beside the same anchor; the split above averages
// every dictation of the run.
//
// TAVRIN_BENCH_CPU_LATENCY_US=N holds the kernel's CPU latency request
// (/dev/cpu_dma_latency, writable by root) at N microseconds while the
// benchmarks run, as latency tools do. At 0, idle CPUs poll instead of
// halting, so a wake-up no longer pays for leaving an idle state, which on
// a virtual machine is a trip through the host. The figures then show the
// cost of the path itself rather than of the machine's wake-ups.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/db/database.h"
#include "testing/processing_service.h"
#include "testing/realtime_service.h"
#include "testing/stored_transcriptions.h"
#include "testing/temp_dir.h"
#include "testing/ws_server.h"
#include "testing/x11_dictation.h"
#include "testing/x11_mousepad.h"
#include "testing/x11_test_window.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavrin_core::state::RecordingPhase;
using tavrin_testing::ProcessingService;
using tavrin_testing::RealtimeService;
using tavrin_testing::X11Dictation;
using tavrin_testing::X11Mousepad;

// The latency request of TAVRIN_BENCH_CPU_LATENCY_US, held while the
// file stays open; the run stops when it cannot be made.
class CpuLatencyRequest {
 public:
  CpuLatencyRequest() {
    const char* value = std::getenv("TAVRIN_BENCH_CPU_LATENCY_US");
    if (!value || !*value) return;
    const std::string_view text(value);
    std::int32_t us = -1;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), us);
    if (failure != std::errc{} || end != text.data() + text.size() || us < 0) {
      std::fprintf(stderr, "TAVRIN_BENCH_CPU_LATENCY_US is not a number of microseconds: %s\n", value);
      std::exit(2);
    }
    fd_ = ::open("/dev/cpu_dma_latency", O_WRONLY | O_CLOEXEC);
    if (fd_ < 0 || ::write(fd_, &us, sizeof us) != static_cast<ssize_t>(sizeof us)) {
      std::fprintf(stderr, "cannot hold the CPU latency request: %s\n", std::strerror(errno));
      std::exit(2);
    }
    benchmark::AddCustomContext("cpu_latency_request_us", std::to_string(us));
  }
  ~CpuLatencyRequest() {
    if (fd_ >= 0) ::close(fd_);
  }
  CpuLatencyRequest(const CpuLatencyRequest&) = delete;
  CpuLatencyRequest& operator=(const CpuLatencyRequest&) = delete;

 private:
  int fd_ = -1;
};
const CpuLatencyRequest cpu_latency_request;

constexpr uint8_t kControlL = 37, kS = 39, kV = 55;
const std::string kTranscript = "testing one two three";
const std::string kPasted = "Processed: " + kTranscript;

// Instants the services and the snapshot show, by dictation.
class Marks {
 public:
  void mark(std::map<std::size_t, Clock::time_point>& at, std::size_t n) {
    {
      std::lock_guard lock(mutex_);
      at[n] = Clock::now();
    }
    marked_.notify_all();
  }
  // The instant, once its watcher has seen it: the window may read the
  // text before the event watcher takes the phase change.
  std::optional<Clock::time_point> get(const std::map<std::size_t, Clock::time_point>& at, std::size_t n) {
    std::unique_lock lock(mutex_);
    if (!marked_.wait_for(lock, 5s, [&] { return at.contains(n); })) return std::nullopt;
    return at.at(n);
  }

  std::map<std::size_t, Clock::time_point> last_commit, finish, idle;

 private:
  std::mutex mutex_;
  std::condition_variable marked_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> times) {
  if (times.empty()) return 0;
  std::ranges::sort(times);
  const std::size_t half = times.size() / 2;
  return times.size() % 2 == 1 ? times[half] : (times[half - 1] + times[half]) / 2;
}

// The mean, the median and the longest of `times` as counters `name`,
// `name`_median and `name`_max; the median.
double report_spread(benchmark::State& state, const std::string& name, const std::vector<double>& times) {
  if (times.empty()) return 0;
  double sum = 0;
  for (double time : times) sum += time;
  const double middle = median(times);
  state.counters[name] = sum / static_cast<double>(times.size());
  state.counters[name + "_median"] = middle;
  state.counters[name + "_max"] = std::ranges::max(times);
  return middle;
}

// Where the text goes and how its arrival is seen: the stand's own window
// (range 0), or mousepad (range 1), which then writes its file with ctrl+s
// before the next text.
class Receiver {
 public:
  static std::expected<Receiver, std::string> open(X11Dictation& stand, int64_t target) {
    Receiver receiver(stand);
    if (target == 0) return receiver;
    if (auto why = X11Mousepad::unavailable()) return std::unexpected(*why);
    auto editor = X11Mousepad::open(*receiver.dir_ / "note.txt");
    if (!editor) return std::unexpected(editor.error());
    receiver.editor_ = std::move(*editor);
    // A first paste of what the clipboard holds, untimed: the editor's
    // first text costs it more than any later one.
    if (!stand.tap_keys({kControlL, kV}, 0ms) || !receiver.editor_->wait_until_modified(30s) ||
        !receiver.save())
      return std::unexpected("mousepad did not take a first paste");
    receiver.before_ = receiver.written();
    return receiver;
  }

  // The instant the text number `n` (from 0) is seen.
  std::expected<Clock::time_point, std::string> wait(std::size_t n, const std::string& text) {
    if (editor_) {
      if (auto seen = editor_->wait_until_modified(30s)) return *seen;
      return std::unexpected("mousepad's title never showed a change: " + editor_->title());
    }
    const auto pastes = stand_->window().wait_for_pastes(n + 1, 30s);
    const auto seen = Clock::now();
    if (pastes.size() != n + 1 || pastes.back() != text)
      return std::unexpected("the window did not get the text");
    return seen;
  }

  // Ready for the next text: mousepad has written every text so far.
  std::expected<void, std::string> settle(std::size_t n, const std::string& text) {
    if (!editor_) return {};
    if (!save()) return std::unexpected("mousepad did not write its file");
    std::string expected = before_;
    for (std::size_t i = 0; i <= n; ++i) expected += text;
    if (auto held = written(); held != expected) return std::unexpected("mousepad holds \"" + held + "\"");
    return {};
  }

 private:
  bool save() { return stand_->tap_keys({kControlL, kS}, 0ms) && editor_->wait_until_saved(10s); }
  std::string written() const {
    std::ifstream file(editor_->file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }

  explicit Receiver(X11Dictation& stand)
      : stand_(&stand), dir_(std::make_unique<tavrin_testing::TempDir>()) {}

  X11Dictation* stand_;
  std::unique_ptr<tavrin_testing::TempDir> dir_;
  std::unique_ptr<X11Mousepad> editor_;
  // What the file held before the first timed text.
  std::string before_;
};

// The anchor: another application holds the same text, and a plain Ctrl+V
// pastes it as text number `n`; the time from the chord to the text seen.
std::expected<double, std::string> plain_ctrl_v(X11Dictation& stand, Receiver& receiver, std::size_t n) {
  if (auto copied = stand.copy_in_running_app(kPasted); !copied) return std::unexpected(copied.error());
  const auto sent = Clock::now();
  if (auto tapped = stand.tap_keys({kControlL, kV}, 0ms); !tapped) return std::unexpected(tapped.error());
  const auto seen = receiver.wait(n, kPasted);
  if (!seen) return std::unexpected(seen.error());
  const double taken = ms(*seen - sent);
  if (auto settled = receiver.settle(n, kPasted); !settled) return std::unexpected(settled.error());
  return taken;
}

// Other audio left playing without a cue, or lowered with the end cue (the
// defaults).
bool leave_others_playing(X11Dictation& stand, bool playing) {
  using tavrin_core::settings::RecordingAudioBehavior;
  return stand.core()
      .update_settings({.recordingAudioBehavior = playing ? RecordingAudioBehavior::keepPlaying
                                                          : RecordingAudioBehavior::lowerVolume,
                        .shouldPlayAudioCueForDictation = !playing})
      .has_value();
}

void BM_KeyReleaseToText(benchmark::State& state) {
  if (auto why = X11Dictation::unavailable()) {
    state.SkipWithError(why->c_str());
    return;
  }
  X11Dictation::Options options;
  options.ssml = "<speak>Testing one two three.</speak>";
  options.transcript = kTranscript;
  auto started = X11Dictation::start(options);
  if (!started) {
    state.SkipWithError(started.error().c_str());
    return;
  }
  X11Dictation& stand = **started;
  auto receiver = Receiver::open(stand, state.range(0));
  if (!receiver) {
    state.SkipWithError(receiver.error().c_str());
    return;
  }
  if (state.range(1) > 0) {
    if (auto stored = tavrin_testing::add_transcription_rows(stand.database_path(), 1,
                                                             static_cast<int>(state.range(1)));
        !stored) {
      state.SkipWithError(stored.error().c_str());
      return;
    }
    stand.core().emit(tavrin_core::events::DataChanged{tavrin_core::models::DataTable::Transcriptions});
  }
  // The user's text comes from an application that stays, from the first
  // dictation on.
  if (auto copied = stand.copy_in_running_app(kPasted); !copied) {
    state.SkipWithError(copied.error().c_str());
    return;
  }
  Marks marks;
  std::atomic<std::size_t> dictation{0};

  stand.realtime().set_behaviour([&](std::size_t connection) {
    RealtimeService::Behaviour behaviour;
    behaviour.transcript = [&, connection](std::size_t turn, const std::string&) {
      marks.mark(marks.last_commit, connection);
      return turn == 0 ? options.transcript : std::string();
    };
    return behaviour;
  });
  const std::string session = stand.processing().options().session_id;
  stand.processing().after_finish([&](const nlohmann::json& finish) {
    marks.mark(marks.finish, dictation.load());
    return std::vector{tavrin_testing::WsAction::text(ProcessingService::event(
        "result.final", session, {{"text", "Processed: " + finish.value("raw_transcript", "")}}))};
  });
  std::atomic<bool> stop{false};
  std::thread watcher([&] {
    auto last = RecordingPhase::Idle;
    while (!stop) {
      auto received = stand.events().recv_until(Clock::now() + 50ms);
      if (!received) continue;
      if (auto* changed = std::get_if<tavrin_core::events::StateChanged>(&*received.value)) {
        const auto phase = changed->snapshot.recording_phase.kind;
        if (phase == RecordingPhase::Idle && last == RecordingPhase::Processing)
          marks.mark(marks.idle, dictation.load());
        last = phase;
      }
    }
  });

  // Half the end-of-speech silence: the key is up before the turn closes.
  const auto after_speech = stand.speech_length() + 250ms;
  const std::size_t speech_bytes = static_cast<std::size_t>(after_speech.count()) * 48;  // 24 kHz, 16 bit
  double connection_wait = 0, finish = 0, processing = 0, paste = 0;
  std::vector<double> totals, playing_totals, chords;
  std::size_t done = 0;
  const bool others_in_turn = state.range(2) == 1;
  // Texts the window got, the dictations' and the anchors'.
  std::size_t pastes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::size_t n = dictation.load();
    const bool others_playing = others_in_turn && n % 2 == 1;
    if (others_in_turn && !leave_others_playing(stand, others_playing)) {
      state.SkipWithError("the other audio setting could not be changed");
      break;
    }
    if (!stand.press_dictation_key() ||
        !stand.wait_for_state(
            [](const auto& s) { return s.recording_phase.kind == RecordingPhase::Recording; }, 10s) ||
        !stand.realtime().wait_until([&] { return stand.realtime().audio(n).size() >= speech_bytes; }, 20s)) {
      state.SkipWithError("the dictation did not record the speech");
      break;
    }
    state.ResumeTiming();
    auto released = stand.release_dictation_key();
    const auto seen = receiver->wait(pastes, kPasted);
    state.PauseTiming();
    if (!released || !seen) {
      state.SkipWithError(released ? seen.error().c_str() : released.error().c_str());
      break;
    }
    const auto read = *seen;
    const auto commit = marks.get(marks.last_commit, n), finished = marks.get(marks.finish, n),
               idle = marks.get(marks.idle, n);
    if (!commit || !finished || !idle) {
      const std::string missing = std::string(commit ? "" : " the last commit") +
                                  (finished ? "" : " the processing finish") +
                                  (idle ? "" : " the Idle phase");
      state.SkipWithError(("a step of the dictation was not seen:" + missing).c_str());
      break;
    }
    connection_wait += ms(*commit - *released);
    finish += ms(*finished - *commit);
    processing += ms(*idle - *finished);
    paste += ms(read - *idle);
    (others_playing ? playing_totals : totals).push_back(ms(read - *released));
    ++done;
    // The restore puts the user's text back before the next dictation.
    stand.wait_for_state(
        [](const auto& s) {
          return s.pending_clipboard_restores == 0 && s.recording_phase.kind == RecordingPhase::Idle;
        },
        10s);
    if (auto settled = receiver->settle(pastes++, kPasted); !settled) {
      state.SkipWithError(settled.error().c_str());
      break;
    }
    dictation.store(n + 1);
    auto chord = plain_ctrl_v(stand, *receiver, pastes++);
    if (!chord) {
      state.SkipWithError(chord.error().c_str());
      break;
    }
    chords.push_back(*chord);
    state.ResumeTiming();
  }
  stop = true;
  watcher.join();
  if (done == 0) return;
  const double count = static_cast<double>(done);
  state.counters["connection_wait_ms"] = connection_wait / count;
  state.counters["finish_ms"] = finish / count;
  state.counters["processing_ms"] = processing / count;
  state.counters["paste_ms"] = paste / count;
  const double dictations = report_spread(state, "release_to_text_ms", totals);
  const double playing = report_spread(state, "others_playing_release_to_text_ms", playing_totals);
  if (const double anchors = report_spread(state, "chord_to_text_ms", chords); anchors > 0) {
    state.counters["ratio_of_medians"] = dictations / anchors;
    if (playing > 0) state.counters["others_playing_ratio_of_medians"] = playing / anchors;
  }
  if (auto database = tavrin_core::db::Database::open(stand.database_path())) {
    // Newest first: this run's dictations, not the stored rows beneath them.
    if (auto rows = database->list_transcriptions(); rows && !rows->empty()) {
      const std::size_t own = std::min<std::size_t>(rows->size(), done);
      double stored = 0;
      for (std::size_t i = 0; i < own; ++i) stored += (*rows)[i].processing_time.value_or(0);
      state.counters["stored_processing_ms"] = 1000 * stored / static_cast<double>(own);
    }
  }
}
BENCHMARK(BM_KeyReleaseToText)
    ->ArgsProduct({{0, 1}, {0, 100'000}, {0}})
    ->ArgNames({"mousepad", "stored", "others_in_turn"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();
BENCHMARK(BM_KeyReleaseToText)
    ->ArgsProduct({{1}, {0, 100'000}, {1}})
    ->ArgNames({"mousepad", "stored", "others_in_turn"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->UseRealTime();

// CPU time (ns) and voluntary context switches of each thread of this
// process but `self`, by thread id.
struct ThreadUse {
  std::string name;
  double cpu_ns = 0;
  long wakeups = 0;
};
std::map<std::string, ThreadUse> thread_use(const std::string& self) {
  std::map<std::string, ThreadUse> use;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ThreadUse u;
    std::ifstream comm(task.path() / "comm");
    std::getline(comm, u.name);
    if (u.name == self) continue;
    std::ifstream schedstat(task.path() / "schedstat");
    schedstat >> u.cpu_ns;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.wakeups = std::stol(line.substr(24));
    use[task.path().filename().string()] = u;
  }
  return use;
}

// The calling thread's name.
std::string own_thread_name() {
  std::ifstream comm("/proc/thread-self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// A desktop with the default speech; nothing (and the benchmark skipped)
// when none can run.
std::unique_ptr<X11Dictation> start_stand(benchmark::State& state) {
  if (auto why = X11Dictation::unavailable()) {
    state.SkipWithError(why->c_str());
    return nullptr;
  }
  auto started = X11Dictation::start({});
  if (!started) {
    state.SkipWithError(started.error().c_str());
    return nullptr;
  }
  return std::move(*started);
}

// The idle engine with the real X11 parts (listener, clipboard, desktop
// layer, controller) after a first dictation: wake-ups per second of the
// engine's threads and of the shortcut listener among them, over one second
// per iteration.
void BM_IdleEngineWakeups(benchmark::State& state) {
  auto stand_owner = start_stand(state);
  if (!stand_owner) return;
  X11Dictation& stand = *stand_owner;
  if (!stand.press_dictation_key() || !stand.wait_for_commit(0, 30s) || !stand.release_dictation_key() ||
      stand.window().wait_for_pastes(1, 30s).size() != 1 ||
      !stand.wait_for_state([](const auto& s) { return s.pending_clipboard_restores == 0; }, 10s)) {
    state.SkipWithError("the first dictation did not complete");
    return;
  }
  std::this_thread::sleep_for(1s);
  const std::string self = own_thread_name();
  double engine = 0, listener = 0, seconds = 0;
  for (auto _ : state) {
    // Threads without a name of their own are this benchmark's and the
    // test peers' (services, test window), not the engine's.
    const auto before = thread_use(self);
    const auto began = Clock::now();
    std::this_thread::sleep_for(1s);
    const auto after = thread_use(self);
    seconds += std::chrono::duration<double>(Clock::now() - began).count();
    for (const auto& [tid, use] : after) {
      auto earlier = before.find(tid);
      const auto woke =
          static_cast<double>(use.wakeups - (earlier == before.end() ? 0 : earlier->second.wakeups));
      engine += woke;
      if (use.name == "tavrin-hotkeys") listener += woke;
    }
  }
  state.counters["engine_wakeups_per_s"] = engine / seconds;
  state.counters["listener_wakeups_per_s"] = listener / seconds;
}
BENCHMARK(BM_IdleEngineWakeups)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The engine while it records a dictation on the X11 desktop (speech, then
// silence), over ten seconds per iteration: % of a core its threads use and
// their wake-ups a second, in all and for the capture's threads (input and
// processing) and the runtime's. The services' and this program's threads
// keep the benchmark's own name and are left out.
void BM_RecordingEngineCpu(benchmark::State& state) {
  auto stand_owner = start_stand(state);
  if (!stand_owner) return;
  X11Dictation& stand = *stand_owner;
  const std::string self = own_thread_name();
  if (!stand.press_dictation_key() ||
      !stand.wait_for_state([](const auto& s) { return s.recording_phase.kind == RecordingPhase::Recording; },
                            10s)) {
    state.SkipWithError("the dictation did not start recording");
    return;
  }
  std::this_thread::sleep_for(1s);
  double seconds = 0, cpu = 0, wakeups = 0;
  std::map<std::string, double> cpu_by_name, wakeups_by_name;
  for (auto _ : state) {
    const auto before = thread_use(self);
    const auto began = Clock::now();
    std::this_thread::sleep_for(10s);
    const auto after = thread_use(self);
    seconds += std::chrono::duration<double>(Clock::now() - began).count();
    for (const auto& [tid, use] : after) {
      auto earlier = before.find(tid);
      const double ns = use.cpu_ns - (earlier == before.end() ? 0 : earlier->second.cpu_ns);
      const double woke =
          static_cast<double>(use.wakeups - (earlier == before.end() ? 0 : earlier->second.wakeups));
      cpu += ns;
      wakeups += woke;
      cpu_by_name[use.name] += ns;
      wakeups_by_name[use.name] += woke;
    }
  }
  (void)stand.release_dictation_key();
  (void)stand.window().wait_for_pastes(1, 30s);
  state.counters["engine_core_percent"] = 100 * cpu / 1e9 / seconds;
  state.counters["engine_wakeups_per_s"] = wakeups / seconds;
  for (const auto& [name, ns] : cpu_by_name) {
    if (ns / 1e9 / seconds < 0.0001 && wakeups_by_name[name] / seconds < 1) continue;
    state.counters[name + "_core_percent"] = 100 * ns / 1e9 / seconds;
    state.counters[name + "_wakeups_per_s"] = wakeups_by_name[name] / seconds;
  }
}
BENCHMARK(BM_RecordingEngineCpu)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

// The floor under the figure above: three threads that do nothing but wake
// one another as the capture's do, every 100 ms (a timer wakes the first,
// as the sound server wakes the input, which wakes the next), over ten
// seconds per iteration: % of a core the three use, and CPU per wake-up.
void BM_WakeChainAnchor(benchmark::State& state) {
  struct Link {
    std::mutex mutex;
    std::condition_variable woken;
    std::uint64_t count = 0;
    bool stop = false;
    // Until the next count, or false once stopped.
    bool wait(std::uint64_t& seen) {
      std::unique_lock lock(mutex);
      woken.wait(lock, [&] { return count != seen || stop; });
      seen = count;
      return !stop;
    }
    void wake() {
      {
        std::lock_guard lock(mutex);
        ++count;
      }
      woken.notify_one();
    }
    void end() {
      {
        std::lock_guard lock(mutex);
        stop = true;
      }
      woken.notify_one();
    }
  };
  Link second, third;
  auto third_woken = [&] {
    std::lock_guard lock(third.mutex);
    return third.count;
  };
  std::atomic<bool> stop{false};
  std::array<std::atomic<pid_t>, 3> tids{};
  std::thread first_thread([&] {
    tids[0] = ::gettid();
    while (!stop) {
      std::this_thread::sleep_for(100ms);
      second.wake();
    }
    second.end();
  });
  std::thread second_thread([&] {
    tids[1] = ::gettid();
    for (std::uint64_t seen = 0; second.wait(seen);) third.wake();
    third.end();
  });
  std::thread third_thread([&] {
    tids[2] = ::gettid();
    for (std::uint64_t seen = 0; third.wait(seen);) {
    }
  });
  // Each thread has named itself and the chain has gone round once.
  while (std::ranges::any_of(tids, [](const auto& tid) { return tid.load() == 0; }) || third_woken() == 0)
    std::this_thread::sleep_for(10ms);
  auto cpu_ns = [&] {
    double ns = 0;
    for (const auto& tid : tids) {
      std::ifstream schedstat("/proc/self/task/" + std::to_string(tid.load()) + "/schedstat");
      double one = 0;
      schedstat >> one;
      ns += one;
    }
    return ns;
  };
  double seconds = 0, cpu = 0;
  for (auto _ : state) {
    const double before = cpu_ns();
    const auto began = Clock::now();
    std::this_thread::sleep_for(10s);
    cpu += cpu_ns() - before;
    seconds += std::chrono::duration<double>(Clock::now() - began).count();
  }
  stop = true;
  first_thread.join();
  second_thread.join();
  third_thread.join();
  state.counters["chain_core_percent"] = 100 * cpu / 1e9 / seconds;
  state.counters["us_per_wakeup"] = cpu / 1e3 / (seconds * 30);
}
BENCHMARK(BM_WakeChainAnchor)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
