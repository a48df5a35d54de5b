/*
 * Quiets the sound of other programs and puts it back later, by pausing media or by fading the
 * default output down. OtherAudio's methods only send commands over a channel; one detached thread
 * handles them in order, so a restore never overtakes the quiet sent before it. What has to be
 * undone is kept in the worker's `quieted_`, which that thread alone touches. Shutting down
 * restores first and then answers the caller, who waits for a limited time.
 */
#include "core/other_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>

#include "core/support/log.h"
#include "core/support/thread.h"
#include "core/support/unicode.h"

namespace tavrin_core::other_audio {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto pause_before_lowering = 20ms;
constexpr auto fade_down = 175ms;
constexpr float lowered_volume = 0.05f;
// Matches the level a normal lowering ends at, so a fade back from an unreadable volume starts
// about where the sound should be.
constexpr float fade_back_start_when_unknown = 0.05f;
// In lower case, because is_call_app compares them with a lowered name.
constexpr const char* call_app_words[] = {"teams", "zoom", "slack", "discord", "webex", "skype"};

spdlog::logger& log() { return support::log::logger("tavrin_core::other_audio"); }

// Handles one command at a time: a fade or a platform call holds up the commands behind it until
// it is done. At most one quieting is in force.
class Worker {
 public:
  Worker(std::unique_ptr<platform::SystemAudio> audio, std::function<void(audio::Cue)> play_cue)
      : audio_(std::move(audio)), play_cue_(std::move(play_cue)) {}

  // Ends in two ways: after a Shutdown, which has already restored, it returns from inside the
  // loop; when the channel closes, it falls out of the loop and restores here.
  void run(support::Receiver<Command>& commands) {
    for (;;) {
      auto command = commands.recv();
      if (!command) break;
      if (!handle(*command, commands)) return;
    }
    // Every handle is gone without a shut-down: put back what is still
    // lowered or paused rather than leave it so.
    if (quieted_) {
      log().info("the request channel closed; restoring other audio");
      // The exchange empties `quieted_` first, so the same state is not undone twice. A duration
      // of 0ns still runs the fade's steps, but without waiting between them.
      restore(*std::exchange(quieted_, std::nullopt), 0ns);
    }
  }

 private:
  // False when the worker is to end.
  bool handle(Command& command, support::Receiver<Command>& commands) {
    if (auto* quiet_request = std::get_if<Quiet>(&command)) {
      // A second Quiet while one is in force is ignored. It would otherwise read the lowered
      // volume as the original, and the restore would go back to 0.05.
      if (!quieted_) quieted_ = quiet(quiet_request->behavior, quiet_request->outputs_left_alone);
    } else if (auto* restore_request = std::get_if<Restore>(&command)) {
      if (quieted_) restore(*std::exchange(quieted_, std::nullopt), restore_request->fade_duration);
      // Played after the restore has returned, so the fade does not run over it, and also when
      // nothing was quieted.
      if (restore_request->cue) play_cue_(*restore_request->cue);
    } else if (auto* shutdown = std::get_if<Shutdown>(&command)) {
      if (quieted_) restore(*std::exchange(quieted_, std::nullopt), 0ns);
      // Closed before the answer, so that a request sent after it is
      // refused at once instead of waiting on a worker that is ending.
      auto done = std::move(shutdown->done);
      commands.close();
      done.send(std::monostate{});
      return false;
    }
    return true;
  }

  // Returns what restore needs to undo the change, or nothing when the sound was left as it was;
  // the next Quiet is then tried afresh.
  std::optional<Quieted> quiet(settings::RecordingAudioBehavior behavior,
                               const std::vector<settings::AudioOutput>& left_alone) {
    using settings::RecordingAudioBehavior;
    if (behavior == RecordingAudioBehavior::keepPlaying) return std::nullopt;
    auto outputs = audio_->outputs();
    auto output = std::find_if(outputs.begin(), outputs.end(), [](const auto& o) { return o.is_default; });
    if (output != outputs.end()) {
      // An output on the list rules out pausing as well as lowering. With no default output, media
      // can still be paused, but there is no volume to lower.
      bool is_left_alone = std::any_of(left_alone.begin(), left_alone.end(),
                                       [&](const auto& entry) { return entry.id == output->id; });
      if (is_left_alone) return std::nullopt;
    }
    if (behavior == RecordingAudioBehavior::pauseMedia) {
      audio_->pause_playing_media();
      return MediaPaused{};
    }
    if (output == outputs.end()) return std::nullopt;
    auto volume = audio_->volume(output->id);
    if (!volume) {
      log().warn("could not read the output volume: {}", volume.error());
      return std::nullopt;
    }
    std::this_thread::sleep_for(pause_before_lowering);
    // The minimum keeps a quiet output from being raised: 0.8 fades down to 0.05, while 0.03 stays
    // at 0.03.
    fade(output->id, fade_down, *volume, std::min(*volume, lowered_volume));
    // Kept even when the fade broke off at a failed step, since the volume may have moved part of
    // the way by then.
    return VolumeLowered{output->id, *volume};
  }

  void restore(const Quieted& quieted, std::chrono::nanoseconds fade_duration) {
    if (std::holds_alternative<MediaPaused>(quieted)) {
      audio_->resume_paused_media();
      return;
    }
    const auto& lowered = std::get<VolumeLowered>(quieted);
    // Read afresh rather than taken as the lowered level, so the fade does not start with a jump
    // if the volume was changed in the meantime.
    float current = audio_->volume(lowered.sink).value_or(fade_back_start_when_unknown);
    fade(lowered.sink, fade_duration, current, lowered.volume);
    // Done after the fade whatever became of it, because fade gives up at its first failed step
    // and may not have reached the saved volume.
    if (auto restored = audio_->restore_volume(lowered.sink, lowered.volume); !restored) {
      log().warn("could not restore the output volume: {}", restored.error());
    }
  }

  // Each step is applied at its moment, or at once when that moment has
  // passed; none is skipped.
  void fade(const std::string& sink, std::chrono::nanoseconds duration, float from, float to) {
    uint64_t steps = fade_steps(duration);
    auto volumes = fade_volumes(from, to, steps);
    // fade_steps gives at least 10, so this never divides by zero. For 175 ms it gives 10 steps of
    // 17.5 ms: 11 volumes, the first at once and the last at 175 ms.
    auto interval = duration / static_cast<int64_t>(steps);
    auto start = Clock::now();
    for (size_t i = 0; i < volumes.size(); ++i) {
      // Counted from the start and not from the previous step, so the time spent setting the
      // volume does not add up over the fade.
      std::this_thread::sleep_until(start + interval * static_cast<int64_t>(i));
      if (auto set = audio_->set_volume(sink, volumes[i]); !set) {
        log().warn("could not set the output volume: {}", set.error());
        return;
      }
    }
  }

  std::unique_ptr<platform::SystemAudio> audio_;
  std::function<void(audio::Cue)> play_cue_;
  std::optional<Quieted> quieted_;
};

}  // namespace

bool is_call_app(std::string_view name) {
  std::string lower = support::unicode::to_lower(name);
  for (const char* word : call_app_words) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// Sixty steps a second, cut to a whole number, and at least 10: one second gives 60, 175 ms gives
// 10 (from 10.5), and zero or a negative duration gives 10.
uint64_t fade_steps(std::chrono::nanoseconds duration) {
  double seconds = static_cast<double>(duration.count() / 1'000'000'000) +
                   static_cast<double>(duration.count() % 1'000'000'000) / 1e9;
  double steps = std::trunc(seconds * 60.0);
  uint64_t whole = 0;
  // As a double this bound rounds to 2^64. Converting a value that large to uint64_t is undefined,
  // so it is capped instead.
  if (steps >= 18446744073709551615.0) {
    whole = std::numeric_limits<uint64_t>::max();
  } else if (steps > 0) {
    whole = static_cast<uint64_t>(steps);
  }
  return std::max<uint64_t>(whole, 10);
}

// Gives steps + 1 volumes with both ends included; `steps` must be at least 1, as it is the
// divisor. The curve is slow at both ends: a quarter of the way through, e is about 0.16, and
// halfway it is 0.5, so 0.8 to 0.05 passes 0.425 there.
std::vector<float> fade_volumes(float from, float to, uint64_t steps) {
  std::vector<float> volumes;
  volumes.reserve(steps + 1);
  for (uint64_t i = 0; i <= steps; ++i) {
    float t = static_cast<float>(i) / static_cast<float>(steps);
    float e = t * t * (3.0f - 2.0f * t);
    volumes.push_back(e * to + (1.0f - e) * from);
  }
  return volumes;
}

OtherAudio OtherAudio::spawn(WorkerParts parts) {
  auto [sender, receiver] = support::channel<Command>();
  auto shared_receiver = std::make_shared<support::Receiver<Command>>(std::move(receiver));
  try {
    support::spawn_named("tavrin-other-audio", [receiver = shared_receiver, make_audio = parts.system_audio,
                                                play_cue = parts.play_cue]() mutable {
      // Made on the worker's own thread, so the audio object is created and used on the same one.
      Worker worker(make_audio(), play_cue);
      worker.run(*receiver);
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "other audio thread: %s\n", e.what());
    std::abort();
  }
  return OtherAudio(std::move(sender), parts.shutdown_wait);
}

void OtherAudio::quiet(const settings::Settings& settings) const {
  Command command{std::in_place_type<Quiet>, settings.audioOutputsLeftAlone, settings.recordingAudioBehavior};
  sender_.send(std::move(command));
}

void OtherAudio::restore(std::chrono::nanoseconds fade_duration, std::optional<audio::Cue> cue) const {
  sender_.send(Restore{fade_duration, cue});
}

// Blocks the caller until the sound is restored or the wait runs out. A refused send means the
// worker no longer takes commands, as after an earlier shutdown, so there is no answer to wait
// for.
void OtherAudio::shutdown() const {
  auto [done, answer] = support::channel<std::monostate>();
  if (!sender_.send(Shutdown{std::move(done)})) return;
  auto received = answer.recv_for(shutdown_wait_);
  if (received) return;
  // On a timeout the worker may still be busy with a fade or a platform call; any other status
  // means its end of the answer channel went away unused.
  if (received.status == support::RecvStatus::Timeout) {
    log().warn("audio restoration did not finish before exit: no answer within {} ms",
               shutdown_wait_.count());
  } else {
    log().warn("audio restoration did not finish before exit: the worker ended without answering");
  }
}

}  // namespace tavrin_core::other_audio
