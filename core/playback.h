#pragma once
// Plays one kept recording on the default output: play, pause, seek, the
// play position and whether it is playing. The player is driven from one
// thread; the output's thread pulls samples from the shared Transport, which
// takes no lock.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/output.h"

namespace tavrin_core::playback {

struct Transport {
  Transport(std::vector<float> samples, uint32_t rate) : samples(std::move(samples)), rate(rate) {}

  const std::vector<float> samples;  // mono
  const uint32_t rate;
  std::atomic<size_t> position{0};  // the next sample to hand out
  std::atomic<bool> playing{false};
};

// The output's side: one channel at the recording's rate, never ending.
// Silence while not playing; after the last sample it rewinds and stops.
class TransportSource final : public audio::SampleSource {
 public:
  explicit TransportSource(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}
  unsigned channels() const override { return 1; }
  unsigned sample_rate() const override { return transport_->rate; }
  std::optional<float> next() override;

 private:
  std::shared_ptr<Transport> transport_;
};

class AudioPlayer {
 public:
  // Reads the whole recording; touches no device. The error is the WAV
  // reader's text.
  static std::expected<AudioPlayer, std::string> open(
      const std::filesystem::path& path, audio::OutputOpener opener = audio::open_default_output);

  // Opens the output when there is none, then plays from the position.
  std::expected<void, std::string> play();
  // Stops and closes the output; the position stays.
  void pause();
  void set_current_time(double seconds);
  double current_time() const;
  bool is_playing() const;
  // The recording's length in seconds.
  double duration() const;

 private:
  AudioPlayer(std::shared_ptr<Transport> transport, audio::OutputOpener opener)
      : transport_(std::move(transport)), opener_(std::move(opener)) {}

  std::unique_ptr<audio::OutputStream> stream_;
  std::shared_ptr<Transport> transport_;
  audio::OutputOpener opener_;
};

}  // namespace tavrin_core::playback
