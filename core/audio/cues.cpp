/*
 * Plays one of two embedded WAV sounds without holding up the caller, and gives its bytes, label
 * and length. play_cue starts a detached thread that decodes the bytes, opens the default output
 * at the sound's rate, adds the samples as a source and waits until they are played, since the
 * stream would cut them off if destroyed earlier. Each call decodes and opens for itself, so calls
 * share no playback state.
 */
#include "core/audio/cues.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>

#include "core/audio/cue_sounds.h"
#include "core/audio/output.h"
#include "core/audio/wav.h"
#include "core/support/log.h"
#include "core/support/thread.h"

namespace tavrin_core::audio {

namespace {

// Hands out a decoded sound once.
class SoundSource final : public SampleSource {
 public:
  explicit SoundSource(WavAudio sound) : sound_(std::move(sound)) {}
  unsigned channels() const override { return 1; }
  unsigned sample_rate() const override { return sound_.sample_rate; }
  std::optional<float> next() override {
    if (index_ >= sound_.samples.size()) return std::nullopt;
    return sound_.samples[index_++];
  }

 private:
  WavAudio sound_;
  size_t index_ = 0;
};

void play_on_this_thread(Cue cue) {
  auto& log = support::log::logger("tavrin_core::audio");
  auto sound = read_wav(cue_sound(cue));
  if (!sound) {
    log.warn("could not play the {} cue: {}", cue_name(cue), sound.error());
    return;
  }
  // The sounds are stereo files with equal channels; the reader gives their
  // mix, which the output spreads over the device's channels.
  auto stream = OutputStream::open_default({2, sound->sample_rate});
  if (!stream) {
    log.warn("could not play the {} cue: {}", cue_name(cue), stream.error());
    return;
  }
  (*stream)->add(std::make_unique<SoundSource>(std::move(*sound)));
  (*stream)->wait_until_played();
}

}  // namespace

std::string_view cue_name(Cue cue) { return cue == Cue::Start ? "Start" : "End"; }

std::span<const unsigned char> cue_sound(Cue cue) {
  if (cue == Cue::Start) return cue_sounds::start_cue_wav;
  return cue_sounds::end_cue_wav;
}

// The decoded samples are one channel, so their count over the rate is the length: 24000 samples
// at 48000 Hz give 500 ms.
std::chrono::nanoseconds cue_duration(Cue cue) {
  auto sound = read_wav(cue_sound(cue));
  if (!sound) return std::chrono::nanoseconds(0);
  double seconds = static_cast<double>(sound->samples.size()) / static_cast<double>(sound->sample_rate);
  return std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

void play_cue(Cue cue) {
  try {
    // The cue is captured by value because the detached thread may outlive this call.
    support::spawn_named("tavrin-cue", [cue] { play_on_this_thread(cue); }).detach();
  } catch (const std::system_error&) {
    // No thread, no sound.
  }
}

}  // namespace tavrin_core::audio
