// The processing loop per second of 48000 Hz stereo input: the data
// callback's conversion and downmix, then skip/pause/level, both resamplers
// and the WebRTC detector, in 10 ms periods as a device delivers them.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>

#include "core/audio/processing.h"
#include "core/audio/resampler.h"

namespace {

using namespace tavrin_core::audio;

constexpr std::size_t kRate = 48000;
// 10 ms at 48000 Hz. It must divide kRate evenly: the loops below step by whole periods and would
// otherwise read past the end of the input.
constexpr std::size_t kPeriodFrames = 480;

// One second of interleaved stereo 16-bit audio: a voice-band tone with noise.
std::vector<std::int16_t> stereo_second() {
  // The fixed seed gives the same noise on every run, so that timings compare like with like.
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0.0, 0.02);
  std::vector<std::int16_t> out(kRate * 2);
  for (std::size_t k = 0; k < kRate; ++k) {
    double t = static_cast<double>(k) / kRate;
    // The 3 Hz factor runs from 0.2 to 1.0, so the tone's peak swings between 0.06 and 0.3, which
    // leaves the noise ample headroom in 16 bits.
    double v =
        0.3 * std::sin(2 * std::numbers::pi * 220 * t) * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t));
    out[2 * k] = static_cast<std::int16_t>((v + noise(rng)) * 32767);
    out[2 * k + 1] = static_cast<std::int16_t>((v + noise(rng)) * 32767);
  }
  return out;
}

void BM_ProcessingLoop_48kStereo_PerSecond(benchmark::State& state) {
  const auto input = stereo_second();
  auto reset = std::make_shared<std::atomic<bool>>(false);
  auto pause = std::make_shared<std::atomic<bool>>(false);
  // Declared before the loop, whose callbacks hold references to them, so that they outlive it.
  std::size_t bytes = 0, levels = 0;
  ProcessingLoop loop(
      {std::chrono::milliseconds(1000), {}, std::chrono::milliseconds(500), false}, kRate, reset, pause,
      [&](ProcessedChunk c) { bytes += c.pcm.size(); }, [&](float) { ++levels; });
  Chunk period(kPeriodFrames * 2);
  for (auto _ : state) {
    // 96000 samples in steps of 960 make 100 periods, so one iteration is one second of audio. The
    // same loop object serves all iterations and is not rebuilt between them.
    for (std::size_t at = 0; at < input.size(); at += kPeriodFrames * 2) {
      // Scales 16-bit samples to [-1, 1): -32768 becomes -1.0.
      for (std::size_t k = 0; k < kPeriodFrames * 2; ++k) period[k] = input[at + k] * (1.0f / 32768.0f);
      auto mono = downmix(period, 2);
      loop.handle(mono);
    }
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(bytes);
  // An inverted rate, the time spent over the iterations: 1000 iterations in 2 s of CPU time give
  // 0.002.
  state.counters["cpu_s_per_audio_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["levels_per_s"] = static_cast<double>(levels) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ProcessingLoop_48kStereo_PerSecond)->Unit(benchmark::kMicrosecond);

void BM_Resampler_48kTo24k_PerSecond(benchmark::State& state) {
  std::vector<float> mono(kRate);
  for (std::size_t k = 0; k < kRate; ++k) mono[k] = std::sin(static_cast<float>(k) * 0.01f);
  Resampler resampler(2.0);
  std::vector<float> out;
  for (auto _ : state) {
    for (std::size_t at = 0; at < kRate; at += kPeriodFrames) {
      // clear() keeps the capacity, so later periods reuse the buffer instead of allocating it
      // anew.
      out.clear();
      resampler.process_into(std::span(mono).subspan(at, kPeriodFrames), out);
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Resampler_48kTo24k_PerSecond)->Unit(benchmark::kMicrosecond);

void BM_WebRtcVad_PerSecond(benchmark::State& state) {
  auto vad = make_webrtc_detector();
  std::vector<std::int16_t> frame(kVadFrameSamples);
  for (std::size_t k = 0; k < frame.size(); ++k)
    frame[k] = static_cast<std::int16_t>(8000 * std::sin(k * 0.09));
  int voiced = 0;
  for (auto _ : state) {
    // Adding up the results gives DoNotOptimize a value that depends on each call, so the calls
    // cannot be dropped.
    for (int k = 0; k < 33; ++k) voiced += vad->is_voiced(frame);  // 33.3 frames a second
  }
  benchmark::DoNotOptimize(voiced);
}
BENCHMARK(BM_WebRtcVad_PerSecond)->Unit(benchmark::kMicrosecond);

}  // namespace
