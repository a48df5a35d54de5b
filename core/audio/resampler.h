#pragma once
// Sample conversions shared by capture, WAV reading and playback: a streaming
// linear-interpolation resampler, channel downmix and float to PCM16 bytes.
//
// PCM16 bytes are signed 16-bit little-endian mono samples with no header.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavrin_core::audio {

// The engine's stored and streamed audio form.
inline constexpr std::uint32_t kPcm16Rate = 24000;

// Streaming linear interpolation for one direction and one input rate. The
// output runs one input sample late: an output at read position p lies between
// input samples p - 1 and p, the first output being the initial `last` (0).
class Resampler {
 public:
  // step = input rate / output rate; must be above zero.
  explicit Resampler(double step) : step_(step) {}

  std::vector<float> process(std::span<const float> input);
  // Appends the output to `out` (no allocation once `out` has room).
  void process_into(std::span<const float> input, std::vector<float>& out);

  double step() const { return step_; }
  double position() const { return position_; }
  float last() const { return last_; }

 private:
  double step_;
  double position_ = 0.0;
  float last_ = 0.0f;
};

// The mean of each group of `channels` consecutive samples; a shorter last
// group is averaged over the samples it has. `channels` 0 is taken as 1.
std::vector<float> downmix(std::span<const float> interleaved, std::size_t channels);

// The same of each sample as `to_float` gives it, in one pass, into `mono`
// (replacing what it held, no allocation once it has room): what downmix
// gives for the converted samples.
template <class T, class ToFloat>
void downmix_into(std::span<const T> interleaved, std::size_t channels, ToFloat to_float,
                  std::vector<float>& mono) {
  if (channels == 0) channels = 1;
  mono.resize((interleaved.size() + channels - 1) / channels);
  if (channels == 1) {
    std::transform(interleaved.begin(), interleaved.end(), mono.begin(), to_float);
    return;
  }
  for (std::size_t frame = 0; frame < mono.size(); ++frame) {
    const std::size_t start = frame * channels;
    const std::size_t end = std::min(start + channels, interleaved.size());
    float sum = 0.0f;
    for (std::size_t k = start; k < end; ++k) sum += to_float(interleaved[k]);
    mono[frame] = sum / static_cast<float>(end - start);
  }
}

template <class T, class ToFloat>
std::vector<float> downmix(std::span<const T> interleaved, std::size_t channels, ToFloat to_float) {
  std::vector<float> mono;
  downmix_into(interleaved, channels, to_float, mono);
  return mono;
}

// x * 32768 clamped to -32768..32767, truncated toward zero; NaN gives 0.
inline std::int16_t pcm16_sample(float x) {
  const float v = x * 32768.0f;
  if (std::isnan(v)) return 0;
  if (v <= -32768.0f) return -32768;
  if (v >= 32767.0f) return 32767;
  return static_cast<std::int16_t>(v);  // truncates toward zero
}

// Two bytes per sample, low byte first.
std::vector<std::uint8_t> pcm16(std::span<const float> samples);
void append_pcm16(std::span<const float> samples, std::vector<std::uint8_t>& out);

}  // namespace tavrin_core::audio
