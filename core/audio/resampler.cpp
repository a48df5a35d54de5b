/*
 * Changes the rate of float samples by linear interpolation and packs them as PCM16 bytes. The
 * resampler carries its read position and last input sample between calls, so the chunks of one
 * stream must pass through one instance in order.
 */
#include "core/audio/resampler.h"

#include <algorithm>
#include <cmath>

namespace tavrin_core::audio {

std::vector<float> Resampler::process(std::span<const float> input) {
  std::vector<float> out;
  process_into(input, out);
  return out;
}

void Resampler::process_into(std::span<const float> input, std::vector<float>& out) {
  // Equal rates copy straight through, without the one-sample delay of interpolation.
  if (step_ == 1.0) {
    out.insert(out.end(), input.begin(), input.end());
    return;
  }
  // A step that is not above zero (from a rate of 0) would never advance;
  // callers reject such rates, and this keeps a slip from looping forever.
  if (!(step_ > 0.0) || !std::isfinite(step_)) return;
  const double n = static_cast<double>(input.size());
  if (position_ < n) out.reserve(out.size() + static_cast<std::size_t>((n - position_) / step_) + 1);
  // With step 2 and five samples from position 0, the reads at 0, 2 and 4 give last_, input[1] and
  // input[3]; position_ ends at 6 and carries over as 1.
  while (position_ < n) {
    const auto i = static_cast<std::size_t>(position_);
    const float previous = i == 0 ? last_ : input[i - 1];
    const float current = input[i];
    const auto fraction = static_cast<float>(position_ - static_cast<double>(i));
    out.push_back(previous + (current - previous) * fraction);
    position_ += step_;
  }
  position_ -= n;
  if (!input.empty()) last_ = input.back();
}

std::vector<float> downmix(std::span<const float> interleaved, std::size_t channels) {
  return downmix(interleaved, channels, [](float x) { return x; });
}

void append_pcm16(std::span<const float> samples, std::vector<std::uint8_t>& out) {
  const std::size_t base = out.size();
  out.resize(base + samples.size() * 2);
  std::uint8_t* p = out.data() + base;
  for (float x : samples) {
    // Going through unsigned keeps the bit pattern for the byte split: -2 becomes 0xFFFE, written
    // as FE FF.
    const auto v = static_cast<std::uint16_t>(pcm16_sample(x));
    *p++ = static_cast<std::uint8_t>(v & 0xFF);
    *p++ = static_cast<std::uint8_t>(v >> 8);
  }
}

std::vector<std::uint8_t> pcm16(std::span<const float> samples) {
  std::vector<std::uint8_t> out;
  append_pcm16(samples, out);
  return out;
}

}  // namespace tavrin_core::audio
