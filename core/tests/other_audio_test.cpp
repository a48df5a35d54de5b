/*
 * Drives the worker thread that lowers or pauses other sound and puts it back, and checks which
 * sound-system calls it makes, in what order and when. Worker owns the handle and gives it either
 * ScriptedAudio, which answers from a Script, or RecordedAudio, which passes calls on to the real
 * system. Both write a Call for each request into a Journal that the test thread reads, and the
 * cue player notes its cues in the same way. Tests send requests, wait on the journal or call
 * shutdown() to let the worker catch up, and then compare the list.
 */
#include "core/other_audio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "core/platform/linux_audio.h"
#include "core/support/log.h"
#include "testing/dbus_session.h"
#include "testing/fake_pactl.h"
#include "testing/mpris_player.h"
#include "testing/pulseaudio.h"
#include "testing/threads.h"

namespace tavrin_core::other_audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using models::AudioDevice;
using settings::AudioOutput;
using settings::RecordingAudioBehavior;

constexpr const char* log_target = "tavrin_core::other_audio";
// The kernel's 15 bytes of "tavrin-other-audio".
constexpr const char* worker_thread = "tavrin-other-au";

// What the worker did, in order, with the moments each call began and ended.
// How long the calling thread has waited for a processor since it began
// (the kernel's run-queue time); zero where the kernel does not say.
std::chrono::nanoseconds run_queue_wait() {
  // `thread-self` is the thread that reads the file, so two readings can be subtracted only when
  // the same thread took both. The first two numbers are nanoseconds spent running and nanoseconds
  // spent waiting to run.
  std::ifstream stat("/proc/thread-self/schedstat");
  long long on_cpu = 0, waiting = 0;
  if (!(stat >> on_cpu >> waiting)) return {};
  return std::chrono::nanoseconds(waiting);
}

struct Call {
  std::string what;  // "outputs", "volume", "set", "restore", "pause", "resume", "cue End"
  std::string sink;
  // Stays 0 for calls that carry no volume. A `volume` entry also holds 0: it notes that the
  // volume was read, not what was found.
  float value = 0;
  Clock::time_point began;
  Clock::time_point ended;
  // run_queue_wait() of the calling thread when the call began.
  std::chrono::nanoseconds queued{};
};

// Filled by the worker thread and read by the test thread, with every access to the list under the
// mutex. Entries are in the order they were added, which is the order the tests compare.
class Journal {
 public:
  void add(Call call) {
    std::lock_guard guard(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }
  // Returns a copy, so a test can keep iterators and positions while the worker goes on adding.
  // whats() and of() build on this copy and hold no lock of their own.
  std::vector<Call> calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
  }
  std::vector<std::string> whats() const {
    std::vector<std::string> out;
    for (const auto& c : calls()) out.push_back(c.what);
    return out;
  }
  std::vector<Call> of(const std::string& what) const {
    std::vector<Call> out;
    for (const auto& c : calls())
      if (c.what == what) out.push_back(c);
    return out;
  }
  // The condition runs with the mutex held and gets the list as its argument. It must not call
  // other methods of the journal, which would lock the same mutex again. The result is false when
  // the time runs out first.
  bool wait_for(const std::function<bool(const std::vector<Call>&)>& done,
                std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(calls_); });
  }
  // Satisfied by at least `count` entries, so a worker that has already gone further does not make
  // the wait fail. The long default costs time only when a test is failing.
  bool wait_for_count(const std::string& what, size_t count, std::chrono::milliseconds timeout = 20s) {
    return wait_for(
        [&](const std::vector<Call>& calls) {
          return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                                   [&](const Call& c) { return c.what == what; })) >= count;
        },
        timeout);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

// A sound system of the test's own making.
struct Script {
  // The third field marks the default output, the one the worker lowers. The script has no lock:
  // tests fill it in before the worker starts and read it after a journal entry that proves the
  // writing is over.
  std::vector<AudioDevice> outputs{{"speakers", "Speakers", true}, {"headphones", "Headphones", false}};
  std::map<std::string, float> volumes{{"speakers", 0.8f}, {"headphones", 0.6f}};
  bool volume_fails = false;
  bool volume_fails_after_quiet = false;  // reads fail once something was set
  // The count starts at 0, so -1 matches no call and nothing fails by default.
  int set_fails_at = -1;                  // the set call (counting from 0) that fails
  bool restore_fails = false;
  std::function<void()> before_set;  // e.g. blocks
};

class ScriptedAudio final : public platform::SystemAudio {
 public:
  ScriptedAudio(std::shared_ptr<Journal> journal, std::shared_ptr<Script> script)
      : journal_(std::move(journal)), script_(std::move(script)) {}

  std::vector<AudioDevice> outputs() override {
    record("outputs", "", 0, Clock::now());
    return script_->outputs;
  }
  std::expected<float, std::string> volume(const std::string& sink) override {
    record("volume", sink, 0, Clock::now());
    // sets_ counts attempts, failed ones included, so a single set is enough to make later reads
    // fail.
    if (script_->volume_fails || (script_->volume_fails_after_quiet && sets_ > 0)) {
      return std::unexpected("no volume for " + sink);
    }
    // An output that is not in the map reads as 0 and is added to it.
    return script_->volumes[sink];
  }
  std::expected<void, std::string> set_volume(const std::string& sink, float volume) override {
    // Taken before the hook, so that time spent blocked there belongs to this call.
    auto began = Clock::now();
    if (script_->before_set) script_->before_set();
    // The entry is written before the volume changes. Waiting for the last `set` therefore does
    // not make the new volume safe to read from the script; a test has to wait for a later call,
    // such as the restore.
    record("set", sink, volume, began);
    // A failing call has its entry in the journal but leaves the volume as it was. The counter
    // moves on either way, so exactly one call fails.
    if (sets_++ == script_->set_fails_at) return std::unexpected("boom");
    script_->volumes[sink] = volume;
    return {};
  }
  // Leaves the script's volumes alone. When a test finds 0.8 there afterwards, the last step of
  // the fade back put it there and not this call.
  std::expected<void, std::string> restore_volume(const std::string& sink, float volume) override {
    record("restore", sink, volume, Clock::now());
    if (script_->restore_fails) return std::unexpected("nope");
    return {};
  }
  void pause_playing_media() override { record("pause", "", 0, Clock::now()); }
  void resume_paused_media() override { record("resume", "", 0, Clock::now()); }

 private:
  void record(const char* what, const std::string& sink, float value, Clock::time_point began) {
    journal_->add({what, sink, value, began, Clock::now(), run_queue_wait()});
  }
  std::shared_ptr<Journal> journal_;
  std::shared_ptr<Script> script_;
  int sets_ = 0;
};

// The real sound system, with every call written into the journal.
class RecordedAudio final : public platform::SystemAudio {
 public:
  RecordedAudio(std::unique_ptr<platform::SystemAudio> inner, std::shared_ptr<Journal> journal)
      : inner_(std::move(inner)), journal_(std::move(journal)) {}

  // Notes the start and the run-queue time, makes the real call and adds the entry afterwards. An
  // entry in the journal thus means that the sound server's command has ended, and a test may ask
  // the server for the result at once.
  template <class F>
  auto timed(const char* what, const std::string& sink, float value, F&& f) {
    auto began = Clock::now();
    const auto queued = run_queue_wait();
    auto result = f();
    journal_->add({what, sink, value, began, Clock::now(), queued});
    return result;
  }

  std::vector<AudioDevice> outputs() override {
    return timed("outputs", "", 0, [&] { return inner_->outputs(); });
  }
  std::expected<float, std::string> volume(const std::string& sink) override {
    return timed("volume", sink, 0, [&] { return inner_->volume(sink); });
  }
  std::expected<void, std::string> set_volume(const std::string& sink, float volume) override {
    return timed("set", sink, volume, [&] { return inner_->set_volume(sink, volume); });
  }
  std::expected<void, std::string> restore_volume(const std::string& sink, float volume) override {
    return timed("restore", sink, volume, [&] { return inner_->restore_volume(sink, volume); });
  }
  void pause_playing_media() override {
    // timed() keeps the result in a variable, which a void call cannot fill; the 0 is there for
    // that reason alone.
    timed("pause", "", 0, [&] {
      inner_->pause_playing_media();
      return 0;
    });
  }
  void resume_paused_media() override {
    timed("resume", "", 0, [&] {
      inner_->resume_paused_media();
      return 0;
    });
  }

 private:
  std::unique_ptr<platform::SystemAudio> inner_;
  std::shared_ptr<Journal> journal_;
};

// A worker with a scripted or recorded sound system and a recorded cue
// player; the test waits for the worker thread to end before it goes.
class Worker {
 public:
  using Factory = std::function<std::unique_ptr<platform::SystemAudio>()>;

  explicit Worker(std::shared_ptr<Script> script, std::chrono::milliseconds shutdown_wait = 5000ms)
      : Worker(std::make_shared<Journal>(), std::move(script), shutdown_wait) {}
  // The factory brings its own journal, and the one made here receives just the cues. With the
  // real sound system a test therefore looks for sound calls in the journal it created and for
  // `cue End` in worker.journal().
  Worker(Factory make, std::chrono::milliseconds shutdown_wait)
      : Worker(std::make_shared<Journal>(), std::move(make), shutdown_wait) {}

  Worker(std::shared_ptr<Journal> journal, std::shared_ptr<Script> script,
         std::chrono::milliseconds shutdown_wait)
      : Worker(journal, Factory([journal, script]() -> std::unique_ptr<platform::SystemAudio> {
                 // The factory holds shared pointers, so journal and script live as long as the
                 // worker may still use them, even if the test has let go of them.
                 return std::make_unique<ScriptedAudio>(journal, script);
               }),
               shutdown_wait) {}

  Worker(std::shared_ptr<Journal> journal, Factory make, std::chrono::milliseconds shutdown_wait)
      : journal_(std::move(journal)) {
    auto cues = journal_;
    handle_.emplace(OtherAudio::spawn(
        {.system_audio = std::move(make),
         .play_cue =
             [cues](audio::Cue cue) {
               // `queued` is left at zero, so a cue's entry cannot be used to work out how long
               // the worker waited for a processor.
               cues->add({"cue " + std::string(audio::cue_name(cue)), "", 0, Clock::now(), Clock::now()});
             },
         .shutdown_wait = shutdown_wait}));
  }

  static std::function<std::unique_ptr<platform::SystemAudio>()> recorded_linux_audio(
      std::shared_ptr<Journal> journal) {
    return [journal] { return std::make_unique<RecordedAudio>(platform::system_audio(), journal); };
  }

  // Shuts down, drops the handle and waits for the thread to go. The wait counts threads by name,
  // so a worker left over from one test would disturb the next. The handle may be gone already
  // after close_channel(), and a second shutdown() after a test's own returns quickly.
  ~Worker() {
    if (handle_) handle_->shutdown();
    handle_.reset();
    EXPECT_TRUE(tavrin_testing::wait_for_threads_named(worker_thread, 0, 10s));
  }

  OtherAudio& audio() { return *handle_; }
  // Drops the handle without asking for a shut-down. audio() must not be called after this, as
  // there is nothing left to refer to.
  void close_channel() { handle_.reset(); }
  Journal& journal() { return *journal_; }
  std::shared_ptr<Journal> shared_journal() { return journal_; }

 private:
  std::shared_ptr<Journal> journal_;
  std::optional<OtherAudio> handle_;
};

settings::Settings settings_with(RecordingAudioBehavior behavior, std::vector<AudioOutput> left_alone = {}) {
  auto settings = settings::Settings::defaults();
  settings.recordingAudioBehavior = behavior;
  settings.audioOutputsLeftAlone = std::move(left_alone);
  return settings;
}

// Steps i of a fade start at `first + i × interval`, or right after the step
// before when that moment has passed. Never early; the lateness allowed is
// wide because a loaded test machine delays wake-ups (the schedule itself is
// measured by other_audio_bench).
void expect_on_schedule(const std::vector<Call>& sets, std::chrono::nanoseconds interval,
                        std::chrono::milliseconds tolerance, const std::string& what) {
  ASSERT_FALSE(sets.empty());
  auto first = sets.front().began;
  for (size_t i = 1; i < sets.size(); ++i) {
    // Counted from the first step and not from the previous one, so delays do not add up: with
    // 17.5 ms between steps, step 4 is due 70 ms after the first.
    auto due = first + interval * static_cast<int64_t>(i);
    // A step cannot start before the previous one has ended. If it was due at 35 ms and the
    // previous one ended at 50 ms, it counts as late from 50 ms on, and with 60 ms of tolerance
    // may start until 110 ms.
    auto earliest = std::max(due, sets[i - 1].ended);
    // What the worker waited for a processor since the step before is the
    // machine's load, not the fade's lateness.
    const auto starved = sets[i].queued - sets[i - 1].queued;
    // A step that comes early would mean that the fade is not waiting for its schedule; 1 ms
    // covers clock rounding.
    EXPECT_GE(sets[i].began, due - 1ms) << what << " step " << i << " came early";
    EXPECT_LE(sets[i].began, earliest + tolerance + starved)
        << what << " step " << i << " came "
        << std::chrono::duration<double, std::milli>(sets[i].began - earliest).count() << " ms late";
  }
}

std::vector<float> values_of(const std::vector<Call>& calls) {
  std::vector<float> out;
  for (const auto& c : calls) out.push_back(c.value);
  return out;
}

TEST(IsCallApp, FindsTheCallApplicationWords) {
  struct Case {
    const char* name;
    bool call;
  } cases[] = {
      {"org.mpris.MediaPlayer2.discord", true},
      {"org.mpris.MediaPlayer2.ZoomWorkplace", true},
      {"org.mpris.MediaPlayer2.MS-TEAMS.instance42", true},
      {"org.mpris.MediaPlayer2.slack", true},
      {"org.mpris.MediaPlayer2.Webex", true},
      {"org.mpris.MediaPlayer2.SkypeForLinux", true},
      {"org.mpris.MediaPlayer2.spotify", false},
      {"org.mpris.MediaPlayer2.vlc", false},
      {"org.mpris.MediaPlayer2.zoo", false},
      {"org.mpris.MediaPlayer2.", false},
      {"ZOOM", true},
      {"", false},
  };
  // Letter case does not matter, and the word may be part of a longer name, as in `ZoomWorkplace`.
  // The bus name's prefix is not needed, and part of a word, `zoo`, is not enough.
  for (const auto& c : cases) EXPECT_EQ(is_call_app(c.name), c.call) << c.name;
}

TEST(Fade, StepsAndSmoothstepVolumes) {
  struct Case {
    std::chrono::nanoseconds duration;
    uint64_t steps;
  } cases[] = {
      {0ns, 10},   {100ms, 10}, {175ms, 10},      {200ms, 12},
      {350ms, 21}, {1s, 60},    {16666666ns, 10}, {2500ms, 150},
  };
  // The table fits sixty steps a second, rounded down, and never fewer than ten. 350 ms gives 21;
  // 100 ms would give 6 and 175 ms would give 10.5, and both come out as 10.
  for (const auto& c : cases) EXPECT_EQ(fade_steps(c.duration), c.steps) << c.duration.count();

  auto down = fade_volumes(0.8f, 0.05f, 10);
  // Ten steps give eleven volumes because the starting volume is included. The other tests count
  // on this when they wait for 11 sets.
  ASSERT_EQ(down.size(), 11u);
  // Both ends are compared exactly, unlike the values between them: a fade back has to finish on
  // the very volume it was given.
  EXPECT_EQ(down.front(), 0.8f);
  EXPECT_EQ(down.back(), 0.05f);
  EXPECT_FLOAT_EQ(down[5], 0.425f);  // halfway in time is halfway in volume
  // Smoothstep is 3t² − 2t³. After one step of ten, t is 0.1 and the curve gives 0.03 − 0.002 =
  // 0.028 of the 0.75 between the ends, so the volume is 0.779.
  EXPECT_FLOAT_EQ(down[1], 0.8f - 0.75f * 0.028f);
  for (size_t i = 1; i < down.size(); ++i) EXPECT_LT(down[i], down[i - 1]);
  // Equal ends must give a flat line; AQuietOutputIsNeverRaised relies on it.
  for (float v : fade_volumes(0.03f, 0.03f, 10)) EXPECT_FLOAT_EQ(v, 0.03f);
  EXPECT_EQ(fade_volumes(0.05f, 1.0f, 21).size(), 22u);
}

// Which sound-system calls each sequence of requests makes.
TEST(OtherAudioWorker, RequestsAndTheirCalls) {
  using Requests = std::function<void(OtherAudio&)>;
  auto restore_with_cue = [](OtherAudio& a) { a.restore(100ms, audio::Cue::End); };
  struct Case {
    const char* name;
    std::vector<AudioDevice> outputs;
    bool volume_fails;
    std::vector<Requests> requests;
    // The whole journal is compared with this list, so a call too many fails just like a missing
    // one.
    std::vector<std::string> calls;
  } cases[] = {
      {"keep playing lists nothing; the restore only plays its cue",
       {{"speakers", "S", true}},
       false,
       {[](OtherAudio& a) { a.quiet(settings_with(RecordingAudioBehavior::keepPlaying)); }, restore_with_cue},
       {"cue End"}},
      {"an output left alone is neither lowered",
       {{"speakers", "S", true}},
       false,
       {[](OtherAudio& a) {
          // The default output is second in the list, so looking at the first entry alone would
          // not be enough.
          a.quiet(
              settings_with(RecordingAudioBehavior::lowerVolume, {{"headphones", "H"}, {"speakers", "S"}}));
        },
        restore_with_cue},
       {"outputs", "cue End"}},
      {"nor paused",
       {{"speakers", "S", true}},
       false,
       {[](OtherAudio& a) {
          // The label here is `x` while the output calls itself `S`. It is still left alone, so
          // the match goes by the first field and not by the label.
          a.quiet(settings_with(RecordingAudioBehavior::pauseMedia, {{"speakers", "x"}}));
        },
        [](OtherAudio& a) { a.restore(100ms, std::nullopt); }},
       {"outputs"}},
      {"without a default output nothing is lowered",
       {{"speakers", "S", false}},
       false,
       {[](OtherAudio& a) { a.quiet(settings_with(RecordingAudioBehavior::lowerVolume)); }, restore_with_cue},
       {"outputs", "cue End"}},
      {"but players are paused",
       {},
       false,
       {[](OtherAudio& a) { a.quiet(settings_with(RecordingAudioBehavior::pauseMedia)); }, restore_with_cue},
       {"outputs", "pause", "resume", "cue End"}},
      {"a second quiet is ignored and one restore undoes the first",
       {{"speakers", "S", true}},
       false,
       {[](OtherAudio& a) { a.quiet(settings_with(RecordingAudioBehavior::pauseMedia)); },
        [](OtherAudio& a) { a.quiet(settings_with(RecordingAudioBehavior::lowerVolume)); },
        [](OtherAudio& a) { a.restore(350ms, std::nullopt); },
        [](OtherAudio& a) { a.restore(100ms, std::nullopt); }},
       {"outputs", "pause", "resume"}},
      {"an unreadable volume quiets nothing",
       {{"speakers", "S", true}},
       true,
       {[](OtherAudio& a) { a.quiet(settings_with(RecordingAudioBehavior::lowerVolume)); }, restore_with_cue},
       {"outputs", "volume", "cue End"}},
  };
  for (const auto& c : cases) {
    support::log::Capture capture(spdlog::level::warn);
    auto script = std::make_shared<Script>();
    script->outputs = c.outputs;
    script->volume_fails = c.volume_fails;
    Worker worker(script);
    // The requests go out back to back without waiting; the worker takes them in this order.
    for (const auto& request : c.requests) request(worker.audio());
    worker.audio().shutdown();  // answers once everything before it is done
    EXPECT_EQ(worker.journal().whats(), c.calls) << c.name;
    // Compared with the flag in both directions: the warning must appear when the read fails and
    // must be absent in the other cases.
    EXPECT_EQ(capture.contains(spdlog::level::warn, log_target,
                               "could not read the output volume: no volume for speakers"),
              c.volume_fails)
        << c.name;
  }
}

// The fade down and the fade back follow their steps, the exact channels are
// restored last, and only then does the cue play.
TEST(OtherAudioWorker, LowersAndRestoresAlongTheFades) {
  struct Case {
    std::chrono::nanoseconds fade_back;
    size_t values;
    // The length of the fade divided by its steps: 100 ms over 10 steps, and 350 ms over 21 steps,
    // which is 16.67 ms.
    std::chrono::nanoseconds interval;
  } cases[] = {{100ms, 11, 10ms}, {350ms, 22, 16666666ns}};
  for (const auto& c : cases) {
    auto script = std::make_shared<Script>();
    Worker worker(script);
    auto sent = Clock::now();
    worker.audio().quiet(settings_with(RecordingAudioBehavior::lowerVolume));
    ASSERT_TRUE(worker.journal().wait_for_count("set", 11));
    auto down = worker.journal().of("set");
    EXPECT_EQ(values_of(down), fade_volumes(0.8f, 0.05f, 10));
    auto read = worker.journal().of("volume").at(0);
    // The fade must leave at least 20 ms between reading the volume and its first step.
    EXPECT_GE(down.front().began - read.ended, 20ms);
    const auto asked = worker.journal().of("outputs").at(0);
    // The worker has 200 ms to begin, and the time it stood waiting for a processor since the
    // first call is added to that.
    EXPECT_LT(down.front().began - sent, 200ms + (down.front().queued - asked.queued));
    // Ten steps of 17.5 ms make a fade down of 175 ms.
    expect_on_schedule(down, 17500us, 60ms, "fade down");
    EXPECT_EQ(down.back().sink, "speakers");

    worker.audio().restore(c.fade_back, audio::Cue::End);
    ASSERT_TRUE(worker.journal().wait_for_count("cue End", 1));
    auto calls = worker.journal().calls();
    // Entries 0 to 12 are `outputs`, `volume` and the eleven sets down, and entry 13 is the volume
    // read again before going back. The way back starts at 14 and ends before the last two,
    // `restore` and the cue.
    std::vector<Call> back(calls.begin() + 14, calls.end() - 2);
    EXPECT_EQ(values_of(back), fade_volumes(0.05f, 0.8f, c.values - 1));
    expect_on_schedule(back, c.interval, 60ms, "fade back");
    EXPECT_EQ(calls.at(13).what, "volume");
    EXPECT_EQ(calls.at(calls.size() - 2).what, "restore");
    EXPECT_EQ(calls.at(calls.size() - 2).sink, "speakers");
    // The volume found before the fade, not the lowered one that was read at entry 13.
    EXPECT_EQ(calls.at(calls.size() - 2).value, 0.8f);
    EXPECT_EQ(calls.back().what, "cue End");
  }
}

TEST(OtherAudioWorker, AQuietOutputIsNeverRaised) {
  auto script = std::make_shared<Script>();
  // Below the 0.05 that a fade down aims for, so lowering to that value would make the output
  // louder.
  script->volumes["speakers"] = 0.03f;
  Worker worker(script);
  worker.audio().quiet(settings_with(RecordingAudioBehavior::lowerVolume));
  worker.audio().restore(100ms, std::nullopt);
  worker.audio().shutdown();
  auto sets = worker.journal().of("set");
  // Eleven sets down and eleven back are still made, all at the volume the output already had.
  ASSERT_EQ(sets.size(), 22u);
  for (const auto& set : sets) {
    // Compared in the sound server's whole units, because the curve's arithmetic may leave a tiny
    // difference in the float.
    EXPECT_EQ(platform::linux_audio::raw_from_volume(set.value),
              platform::linux_audio::raw_from_volume(0.03f));
  }
  ASSERT_EQ(worker.journal().of("restore").size(), 1u);
}

TEST(OtherAudioWorker, FailuresAreLoggedAndTheRestGoesOn) {
  support::log::Capture capture(spdlog::level::warn);
  auto script = std::make_shared<Script>();
  // The third set fails and ends the fade down there; the script's volume is then still the one of
  // the second step.
  script->set_fails_at = 2;
  script->volume_fails_after_quiet = true;
  script->restore_fails = true;
  Worker worker(script);
  worker.audio().quiet(settings_with(RecordingAudioBehavior::lowerVolume));
  worker.audio().restore(100ms, audio::Cue::End);
  worker.audio().quiet(settings_with(RecordingAudioBehavior::pauseMedia));
  worker.audio().shutdown();
  // Down: three steps, the last failing. Back: from 0.05, as the volume
  // cannot be read; the exact restore fails; the cue still plays; the next
  // quiet starts afresh and the shut-down undoes it.
  EXPECT_EQ(
      worker.journal().whats(),
      (std::vector<std::string>{"outputs", "volume",  "set",     "set",     "set",   "volume", "set", "set",
                                "set",     "set",     "set",     "set",     "set",   "set",    "set", "set",
                                "set",     "restore", "cue End", "outputs", "pause", "resume"}));
  auto sets = worker.journal().of("set");
  // The fourth set is the first one of the way back. It starts at 0.05, the volume the fade was
  // meant to reach, although the fade broke off well above it.
  EXPECT_EQ(sets.at(3).value, 0.05f);
  EXPECT_EQ(sets.back().value, 0.8f);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, log_target, "could not set the output volume: boom"));
  EXPECT_TRUE(capture.contains(spdlog::level::warn, log_target, "could not restore the output volume: nope"));
}

TEST(OtherAudioWorker, ARestoreSentDuringTheFadeDownWaitsForIt) {
  auto script = std::make_shared<Script>();
  Worker worker(script);
  worker.audio().quiet(settings_with(RecordingAudioBehavior::lowerVolume));
  worker.audio().restore(100ms, audio::Cue::End);
  ASSERT_TRUE(worker.journal().wait_for_count("cue End", 1));
  auto whats = worker.journal().whats();
  std::vector<std::string> expected{"outputs", "volume"};
  // The whole fade down comes before anything of the restore. A restore that cut the fade short
  // would show fewer than eleven sets here.
  expected.insert(expected.end(), 11, "set");
  expected.push_back("volume");
  expected.insert(expected.end(), 11, "set");
  expected.push_back("restore");
  expected.push_back("cue End");
  EXPECT_EQ(whats, expected);
  EXPECT_EQ(script->volumes["speakers"], 0.8f);
}

// Shut-down restores with no fade (eleven steps in a row, then the exact
// channels) before it answers; afterwards every request is dropped.
TEST(OtherAudioWorker, ShutdownRestoresAtOnceThenAnswers) {
  auto script = std::make_shared<Script>();
  Worker worker(script);
  worker.audio().quiet(settings_with(RecordingAudioBehavior::lowerVolume));
  ASSERT_TRUE(worker.journal().wait_for_count("set", 11));
  auto asked = Clock::now();
  worker.audio().shutdown();
  auto answered = Clock::now();
  auto calls = worker.journal().calls();
  // `outputs` and `volume`, eleven sets down, the second `volume`, eleven sets back and the
  // restore: 26 calls and no cue.
  ASSERT_EQ(calls.size(), 2u + 11u + 1u + 11u + 1u);
  std::vector<Call> back(calls.begin() + 14, calls.end() - 1);
  EXPECT_EQ(values_of(back), fade_volumes(0.05f, 0.8f, 10));
  // The same eleven volumes as in a fade, but without pauses: all of them start within 10 ms,
  // apart from time spent waiting for a processor.
  EXPECT_LT(back.back().began - back.front().began, 10ms + (back.back().queued - back.front().queued));
  EXPECT_EQ(calls.back().what, "restore");
  // The exact restore must have ended before shutdown() returned, since the program may exit right
  // after that.
  EXPECT_LE(calls.back().ended, answered);
  EXPECT_LT(answered - asked, 100ms);

  // Right after the answer, even before the thread is gone.
  support::log::Capture capture(spdlog::level::warn);
  worker.audio().quiet(settings_with(RecordingAudioBehavior::lowerVolume));
  worker.audio().restore(100ms, audio::Cue::End);
  auto again = Clock::now();
  worker.audio().shutdown();
  // A second shut-down must not sit out the full wait for a worker that has already answered.
  EXPECT_LT(Clock::now() - again, 50ms);
  EXPECT_TRUE(capture.records_for(log_target).empty());
  ASSERT_TRUE(tavrin_testing::wait_for_threads_named(worker_thread, 0, 2s));
  // Checked after the thread has ended, when a late request could no longer add an entry.
  EXPECT_EQ(worker.journal().calls().size(), calls.size());
}

TEST(OtherAudioWorker, ShutdownGivesUpOnAStuckWorker) {
  support::log::Capture capture(spdlog::level::warn);
  auto script = std::make_shared<Script>();
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  // Holds the worker inside its first set until the promise is fulfilled. The future is shared, so
  // the sets that follow find it ready and pass straight through.
  script->before_set = [released] { released.wait(); };
  Worker worker(script, 300ms);
  worker.audio().quiet(settings_with(RecordingAudioBehavior::lowerVolume));
  auto asked = Clock::now();
  worker.audio().shutdown();
  auto waited = Clock::now() - asked;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 1s);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, log_target,
                               "audio restoration did not finish before exit: no answer within 300 ms"));
  // Has to happen before the Worker goes out of scope: its destructor waits for the thread, which
  // is still held in the set.
  release->set_value();
}

// When every handle is gone without a shut-down, the worker still puts back
// what it lowered.
TEST(OtherAudioWorker, AClosedChannelStillRestores) {
  auto script = std::make_shared<Script>();
  Worker worker(script);
  worker.audio().quiet(settings_with(RecordingAudioBehavior::lowerVolume));
  ASSERT_TRUE(worker.journal().wait_for_count("set", 11));
  worker.close_channel();
  // No shutdown() was called, so nothing answers when the work is done; the entry in the journal
  // is the sign to wait for.
  ASSERT_TRUE(worker.journal().wait_for_count("restore", 1));
  EXPECT_EQ(script->volumes["speakers"], 0.8f);
}

// Against the real pulseaudio daemon and real pactl.
class OtherAudioWithPulseAudio : public tavrin_testing::PulseAudioTest {};

// The shut-down wait with the real sound server: every fade step is a pactl
// run, slow on a busy machine.
constexpr auto kRealServerWait = 30s;

TEST_F(OtherAudioWithPulseAudio, LowersTheDefaultSinkAndRestoresItsExactChannels) {
  // 65536 is full volume, so the channels stand at 100 % and 50 %. The difference between them is
  // what a restore by one common volume would lose.
  ASSERT_TRUE(server_->set_channel_volumes("stereo_sink", {65536, 32768}));
  ASSERT_TRUE(server_->set_channel_volumes("mono_sink", {40000}));
  auto journal = std::make_shared<Journal>();
  {
    Worker worker(Worker::recorded_linux_audio(journal), kRealServerWait);
    worker.audio().quiet(settings_with(RecordingAudioBehavior::lowerVolume));
    ASSERT_TRUE(journal->wait_for_count("set", 11));
    // 0.05 × 65536 is 3276.8, rounded to 3277. The fade sets both channels alike, which is why the
    // restore has to put back the single channels at the end.
    EXPECT_EQ(server_->channel_volumes("stereo_sink"), (std::vector<uint32_t>{3277, 3277}));
    EXPECT_EQ(server_->channel_volumes("mono_sink"), (std::vector<uint32_t>{40000}));
    auto down = journal->of("set");
    // The fade starts at 1.0, so for channels at 100 % and 50 % the volume read is that of the
    // louder one and not their mean.
    EXPECT_EQ(values_of(down), fade_volumes(1.0f, 0.05f, 10));
    expect_on_schedule(down, 17500us, 60ms, "fade down");

    worker.audio().restore(100ms, audio::Cue::End);
    ASSERT_TRUE(worker.journal().wait_for_count("cue End", 1));
    auto back = journal->of("set");
    // Drops the eleven sets of the fade down, which are in the same journal.
    back.erase(back.begin(), back.begin() + 11);
    // From the volume read back after lowering.
    EXPECT_EQ(values_of(back), fade_volumes(platform::linux_audio::volume_from_raw(3277), 1.0f, 10));
    expect_on_schedule(back, 10ms, 60ms, "fade back");
    auto restores = journal->of("restore");
    ASSERT_EQ(restores.size(), 1u);
    // The two entries come from different journals, so their times have to show the order.
    EXPECT_LE(restores[0].ended, worker.journal().of("cue End").at(0).began);
    EXPECT_EQ(server_->channel_volumes("stereo_sink"), (std::vector<uint32_t>{65536, 32768}));
    EXPECT_EQ(server_->channel_volumes("mono_sink"), (std::vector<uint32_t>{40000}));
    EXPECT_EQ(server_->channel_volumes("surround_sink"), std::vector<uint32_t>(6, 65536));
  }
}

TEST_F(OtherAudioWithPulseAudio, AnOutputLeftAloneIsLeftAlone) {
  ASSERT_TRUE(server_->set_default_sink("surround_sink"));
  auto journal = std::make_shared<Journal>();
  Worker worker(Worker::recorded_linux_audio(journal), kRealServerWait);
  worker.audio().quiet(
      settings_with(RecordingAudioBehavior::lowerVolume, {{"surround_sink", "SurroundSink"}}));
  worker.audio().restore(100ms, std::nullopt);
  worker.audio().shutdown();
  // Listing the outputs is all that happens: the volume is not even read, and the restore finds
  // nothing to undo.
  EXPECT_EQ(journal->whats(), std::vector<std::string>{"outputs"});
  EXPECT_EQ(server_->channel_volumes("surround_sink"), std::vector<uint32_t>(6, 65536));
}

TEST_F(OtherAudioWithPulseAudio, ShutdownPutsTheVolumeBackBeforeItAnswers) {
  ASSERT_TRUE(server_->set_channel_volumes("stereo_sink", {50000, 20000}));
  auto journal = std::make_shared<Journal>();
  Worker worker(Worker::recorded_linux_audio(journal), kRealServerWait);
  worker.audio().quiet(settings_with(RecordingAudioBehavior::lowerVolume));
  ASSERT_TRUE(journal->wait_for_count("set", 11));
  worker.audio().shutdown();
  EXPECT_EQ(journal->of("restore").size(), 1u);
  // The server is asked right after shutdown() returns, without waiting, so the channels must be
  // back by then.
  EXPECT_EQ(server_->channel_volumes("stereo_sink"), (std::vector<uint32_t>{50000, 20000}));
}

TEST_F(OtherAudioWithPulseAudio, PausesAndResumesMediaPlayers) {
  // The bus has to be up before the players and the worker, which meet on it.
  auto bus = tavrin_testing::DbusSession::start();
  ASSERT_TRUE(bus) << bus.error();
  // One player to pause, one that plays but belongs to a call application, and one that was paused
  // before the recording.
  tavrin_testing::FakeMprisPlayer music({"music"}, "Playing");
  tavrin_testing::FakeMprisPlayer call({"discord"}, "Playing");
  tavrin_testing::FakeMprisPlayer idle({"idle"}, "Paused");
  auto journal = std::make_shared<Journal>();
  Worker worker(Worker::recorded_linux_audio(journal), kRealServerWait);
  worker.audio().quiet(settings_with(RecordingAudioBehavior::pauseMedia));
  ASSERT_TRUE(journal->wait_for_count("pause", 1));
  EXPECT_EQ(music.status(), "Paused");
  // A call must go on during the recording, so its player is passed over although it is playing.
  EXPECT_EQ(call.status(), "Playing");
  worker.audio().restore(100ms, audio::Cue::End);
  ASSERT_TRUE(worker.journal().wait_for_count("cue End", 1));
  EXPECT_EQ(music.status(), "Playing");
  EXPECT_EQ(music.play_calls(), 1);
  // The resume must touch just the players that the worker paused itself; starting this one would
  // play something the user had stopped.
  EXPECT_EQ(idle.play_calls(), 0);
  // The sum is 0 only if neither was called, which also rules out a pause that was quickly undone.
  EXPECT_EQ(call.pause_calls() + call.play_calls(), 0);
  // Pausing players is used instead of lowering, so the sink keeps its full volume.
  EXPECT_EQ(server_->channel_volumes("stereo_sink"), (std::vector<uint32_t>{65536, 65536}));
  worker.audio().shutdown();
}

}  // namespace
}  // namespace tavrin_core::other_audio
