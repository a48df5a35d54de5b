/*
 * Checks three audio steps on small inputs: changing the sample rate by linear interpolation,
 * averaging channels, and turning floats into 16-bit little-endian bytes. The resampler carries
 * its read position and the last input sample from one chunk to the next, so its tests feed chunks
 * in order to one object and take a new object for a new stream. The downmix and 16-bit tests call
 * stateless functions with tables of inputs and results.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/audio/resampler.h"

namespace tavrin_core::audio {
namespace {

using ::testing::ElementsAreArray;

// step is the distance in input samples between two outputs, so 48000 Hz to 24000 Hz is 2.
// expected[k] belongs to chunks[k].
struct ResampleCase {
  const char* name;
  double step;
  std::vector<std::vector<float>> chunks;
  std::vector<std::vector<float>> expected;
};

TEST(Resampler, KnownInputsChunkByChunk) {
  // Position 0 stands for the last sample of the previous chunk (0 at the start) and position n
  // for the n-th sample of this one. With step 1.5 and {2, 4, 6}, position 0 gives 0 and 1.5 lies
  // between 2 and 4, giving 3; the next position, 3, less the chunk length is 0, where the carried
  // 6 is read.
  const std::vector<ResampleCase> cases = {
      {"halving runs one sample late", 2.0, {{1, 2, 3, 4}, {5, 6, 7, 8}}, {{0, 2}, {4, 6}}},
      {"doubling interpolates across the boundary", 0.5, {{1, 2}, {3}}, {{0, 0.5f, 1, 1.5f}, {2, 2.5f}}},
      {"step one copies", 1.0, {{1, 2, 3}, {4}}, {{1, 2, 3}, {4}}},
      {"empty chunk gives nothing and keeps state", 2.0, {{2, 4, 6}, {}, {8, 10}}, {{0, 4}, {}, {8}}},
      {"step 1.5 carries a fractional position", 1.5, {{2, 4, 6}, {8, 10, 12}}, {{0, 3}, {6, 9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Resampler resampler(c.step);
    for (std::size_t k = 0; k < c.chunks.size(); ++k) {
      EXPECT_THAT(resampler.process(c.chunks[k]), ElementsAreArray(c.expected[k])) << "chunk " << k;
    }
  }
}

TEST(Resampler, StepOneLeavesPositionAndLast) {
  // Step one is a plain copy that leaves the interpolation state alone, so its output has no
  // initial 0.
  Resampler resampler(1.0);
  resampler.process(std::vector<float>{0.25f, 0.75f});
  EXPECT_EQ(resampler.position(), 0.0);
  EXPECT_EQ(resampler.last(), 0.0f);
}

// Splitting a stream into chunks of any size gives the same output as one pass.
TEST(Resampler, ChunkBoundariesLeaveNoTrace) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  std::vector<float> signal(9001);
  for (auto& s : signal) s = sample(rng);
  const std::vector<double> steps = {
      2.0, 0.5, 48000.0 / 16000.0, 44100.0 / 24000.0, 16000.0 / 24000.0, 22050.0 / 16000.0};
  const std::vector<std::size_t> chunk_sizes = {1, 7, 160, 441, 4096};
  for (double step : steps) {
    Resampler whole(step);
    const auto expected = whole.process(signal);
    for (std::size_t size : chunk_sizes) {
      SCOPED_TRACE(testing::Message() << "step " << step << " chunks of " << size);
      Resampler streaming(step);
      std::vector<float> got;
      for (std::size_t at = 0; at < signal.size(); at += size) {
        std::span<const float> part(signal.data() + at, std::min(size, signal.size() - at));
        streaming.process_into(part, got);
      }
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t k = 0; k < got.size(); ++k) ASSERT_NEAR(got[k], expected[k], 1e-5f) << "sample " << k;
    }
  }
}

TEST(Resampler, OutputCountFollowsTheStep) {
  // 1 s at 48000 Hz gives 24000 samples at step 2 and 16000 at step 3.
  std::vector<float> second(48000, 0.1f);
  Resampler to_24k(2.0), to_16k(3.0);
  EXPECT_EQ(to_24k.process(second).size(), 24000u);
  EXPECT_EQ(to_16k.process(second).size(), 16000u);
}

TEST(Resampler, StepOfZeroProducesNothingInsteadOfLooping) {
  // A position that moves by 0 would stay below the chunk length forever.
  Resampler resampler(0.0);
  EXPECT_TRUE(resampler.process(std::vector<float>{1, 2, 3}).empty());
}

TEST(Downmix, MeansOfGroups) {
  struct Case {
    std::vector<float> in;
    std::size_t channels;
    std::vector<float> out;
  };
  // A short last group is averaged over the samples it has: {1, 3, 5} in pairs gives 4 / 2 and
  // then 5 / 1.
  const std::vector<Case> cases = {
      {{1, 3, 5}, 2, {2, 5}},
      {{1, 2, 3, 4, 5, 6}, 3, {2, 5}},
      {{0.5f, -0.5f, 1, 1}, 2, {0, 1}},
      {{1, 2, 3}, 1, {1, 2, 3}},
      {{}, 2, {}},
      {{4, 8}, 4, {6}},
  };
  for (const auto& c : cases) EXPECT_THAT(downmix(c.in, c.channels), ElementsAreArray(c.out));
}

// Converting while mixing gives what mixing the converted samples gives.
TEST(Downmix, ConvertingInThePassMatchesConvertingFirst) {
  std::vector<std::int16_t> in;
  // 4801 leaves one sample over for 2, 3 and 6 channels, so both ways also meet a short last
  // group.
  for (int i = 0; i < 4801; ++i) in.push_back(static_cast<std::int16_t>((i * 7919) % 65536 - 32768));
  const auto to_float = [](std::int16_t s) { return static_cast<float>(s) * (1.0f / 32768.0f); };
  std::vector<float> converted;
  for (auto s : in) converted.push_back(to_float(s));
  for (std::size_t channels : {1, 2, 3, 6}) {
    const auto fused = downmix(std::span<const std::int16_t>(in), channels, to_float);
    EXPECT_EQ(fused, downmix(converted, channels)) << channels << " channels";
  }
  EXPECT_EQ(downmix(std::span<const std::int16_t>(in).first(4), 1, to_float),
            (std::vector<float>(converted.begin(), converted.begin() + 4)));
}

TEST(Pcm16, ConversionAndClamping) {
  struct Case {
    float x;
    std::int16_t value;
  };
  // Values are scaled by 32768, cut toward zero and clamped: 1.0 would be 32768 and is held at
  // 32767, while 0.99999 gives about 32767.67 and loses its fraction.
  const std::vector<Case> cases = {
      {1.0f, 32767},
      {-1.0f, -32768},
      {0.5f, 16384},
      {-0.5f, -16384},
      {-0.00002f, 0},
      {0.00002f, 0},
      {1.0f / 32768.0f, 1},
      {-1.5f / 32768.0f, -1},  // toward zero, not down
      {1.5f / 32768.0f, 1},
      {0.99999f, 32767},
      {2.0f, 32767},
      {-3.0f, -32768},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(pcm16_sample(c.x), c.value);
    auto bytes = pcm16(std::vector<float>{c.x});
    ASSERT_EQ(bytes.size(), 2u);
    EXPECT_EQ(static_cast<std::int16_t>(bytes[0] | (bytes[1] << 8)), c.value);
  }
  EXPECT_THAT(pcm16(std::vector<float>{1.0f, -1.0f}),
              ElementsAreArray<std::uint8_t>({0xFF, 0x7F, 0x00, 0x80}));
}

}  // namespace
}  // namespace tavrin_core::audio
