#pragma once
// Keeps other applications' sound down while the user dictates and puts it
// back afterwards, on one worker thread ("tavrin-other-audio") that owns a
// SystemAudio and takes one request at a time. Senders never wait for the
// sound system; only the shut-down waits, and for a bounded time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/audio/cues.h"
#include "core/platform/system_audio.h"
#include "core/settings/settings.h"
#include "core/support/channel.h"

namespace tavrin_core::other_audio {

// Whether a (media player's bus) name belongs to a call application.
bool is_call_app(std::string_view name);

struct Quiet {
  std::vector<settings::AudioOutput> outputs_left_alone;
  settings::RecordingAudioBehavior behavior;
};
struct Restore {
  std::chrono::nanoseconds fade_duration;
  std::optional<audio::Cue> cue;
};
struct Shutdown {
  support::Sender<std::monostate> done;
};
using Command = std::variant<Quiet, Restore, Shutdown>;

// What the worker changed and has to undo.
struct VolumeLowered {
  std::string sink;
  float volume;  // before lowering

  bool operator==(const VolumeLowered&) const = default;
};
struct MediaPaused {
  bool operator==(const MediaPaused&) const = default;
};
using Quieted = std::variant<VolumeLowered, MediaPaused>;

// Fade steps for a duration (60 a second, at least 10), and the smoothstep
// volumes from `from` to `to`, both ends included.
uint64_t fade_steps(std::chrono::nanoseconds duration);
std::vector<float> fade_volumes(float from, float to, uint64_t steps);

// What the worker is made of; tests replace parts.
struct WorkerParts {
  std::function<std::unique_ptr<platform::SystemAudio>()> system_audio = platform::system_audio;
  std::function<void(audio::Cue)> play_cue = audio::play_cue;
  std::chrono::milliseconds shutdown_wait{5000};
};

class OtherAudio {
 public:
  // Starts the worker thread, which nobody joins. The program stops when it
  // cannot be started.
  static OtherAudio spawn(WorkerParts parts = {});

  // Quiets other audio as the settings ask. Returns at once.
  void quiet(const settings::Settings& settings) const;
  // Undoes the quieting, fading back over `fade_duration`, then plays the
  // cue. Returns at once.
  void restore(std::chrono::nanoseconds fade_duration, std::optional<audio::Cue> cue) const;
  // Undoes the quieting at once and ends the worker; waits for that at most
  // five seconds.
  void shutdown() const;

 private:
  OtherAudio(support::Sender<Command> sender, std::chrono::milliseconds shutdown_wait)
      : sender_(std::move(sender)), shutdown_wait_(shutdown_wait) {}

  support::Sender<Command> sender_;
  std::chrono::milliseconds shutdown_wait_;
};

}  // namespace tavrin_core::other_audio
