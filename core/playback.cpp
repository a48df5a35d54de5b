/*
 * Plays a recording by handing its samples one at a time to an output stream and tracking the
 * index of the next one. open() loads the samples into a Transport, and play() opens a stream if
 * there is none and adds a source that shares this Transport. From then on the player and the
 * source meet just in two atomics: the source advances the position and clears the flag at the
 * end, while the player seeks and sets or clears the flag.
 */
#include "core/playback.h"

#include <algorithm>
#include <cmath>

#include "core/audio/wav.h"

namespace tavrin_core::playback {

std::optional<float> TransportSource::next() {
  if (!transport_->playing.load(std::memory_order_acquire)) return 0.0f;
  size_t position = transport_->position.fetch_add(1, std::memory_order_acq_rel);
  if (position >= transport_->samples.size()) {
    transport_->position.store(0, std::memory_order_release);
    transport_->playing.store(false, std::memory_order_release);
    return 0.0f;
  }
  return transport_->samples[position];
}

std::expected<AudioPlayer, std::string> AudioPlayer::open(const std::filesystem::path& path,
                                                          audio::OutputOpener opener) {
  auto recording = audio::read_wav(path);
  if (!recording) return std::unexpected(recording.error());
  // The reader refuses a rate of zero, which every position would divide by.
  auto transport = std::make_shared<Transport>(std::move(recording->samples), recording->sample_rate);
  return AudioPlayer(std::move(transport), std::move(opener));
}

std::expected<void, std::string> AudioPlayer::play() {
  if (!stream_) {
    auto stream = opener_(audio::preferred_output_format);
    if (!stream) return std::unexpected(stream.error());
    (*stream)->add(std::make_unique<TransportSource>(transport_));
    stream_ = std::move(*stream);
  }
  transport_->playing.store(true, std::memory_order_release);
  return {};
}

void AudioPlayer::pause() {
  transport_->playing.store(false, std::memory_order_release);
  stream_.reset();
}

void AudioPlayer::set_current_time(double seconds) {
  double length = duration();
  if (!std::isnan(seconds)) seconds = std::clamp(seconds, 0.0, length);
  double position = std::round(seconds * transport_->rate);
  // NaN skips the clamp, and converting it to an integer is undefined, so it becomes 0. At a rate
  // of 16000, 1.5 seconds gives sample 24000.
  transport_->position.store(std::isnan(position) ? 0 : static_cast<size_t>(position),
                             std::memory_order_release);
}

double AudioPlayer::current_time() const {
  // While next() runs off the end, the position can briefly be past the size, so it is capped
  // here.
  size_t position =
      std::min(transport_->position.load(std::memory_order_acquire), transport_->samples.size());
  return static_cast<double>(position) / transport_->rate;
}

bool AudioPlayer::is_playing() const { return transport_->playing.load(std::memory_order_acquire); }

double AudioPlayer::duration() const {
  return static_cast<double>(transport_->samples.size()) / transport_->rate;
}

}  // namespace tavrin_core::playback
