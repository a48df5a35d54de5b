/*
 * Checks the cue sounds, their playback and the conversion between sample formats. The sounds are
 * first checked as WAV bytes against a table of lengths, and the playback tests use the same table
 * to bound how long the playing thread lives and how much audio reaches the output. Each playback
 * test puts its ALSA configuration in place before a sound is opened, and finds the playing
 * threads by name. Conversion is tested without a device, by pulling samples from a fixed source
 * until it runs dry.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/audio/cues.h"
#include "core/audio/output.h"
#include "core/audio/wav.h"
#include "core/support/log.h"
#include "testing/alsa_config.h"
#include "testing/alsa_output.h"
#include "testing/audio_fixtures.h"
#include "testing/standard_error.h"
#include "testing/temp_dir.h"
#include "testing/threads.h"

namespace tavrin_core::audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads four bytes, lowest first. The top byte is widened to unsigned before its shift, because a
// promoted byte is a signed int and 0x80 << 24 does not fit in one. The caller must make sure that
// at + 3 lies inside the span.
uint32_t u32_at(std::span<const uint8_t> b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t u16_at(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

float peak(const std::vector<float>& samples) {
  float p = 0;
  for (float s : samples) p = std::max(p, std::fabs(s));
  return p;
}

// The numbers in a row depend on each other: 175 ms at 48000 Hz is 8400 frames, at 4 bytes a frame
// 33600 data bytes, and with the 44-byte header 33644. A changed sound needs all of them changed
// together.
struct CueCase {
  Cue cue;
  const char* name;
  size_t file_length;
  uint32_t data_size;
  long long frames;
  std::chrono::nanoseconds length;
};
const CueCase cue_cases[] = {
    {Cue::Start, "Start", 33644, 33600, 8400, 175ms},
    {Cue::End, "End", 40364, 40320, 10080, 210ms},
};

TEST(CueSounds, AreWholeWavFilesOfTheirLength) {
  for (const auto& c : cue_cases) {
    auto bytes = cue_sound(c.cue);
    EXPECT_EQ(cue_name(c.cue), c.name);
    // Stops the test on a wrong size, since the reads below index the header up to byte 43.
    ASSERT_EQ(bytes.size(), c.file_length) << c.name;
    EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
    // The RIFF size leaves out its own 8-byte chunk header, so a file of 33644 bytes states 33636.
    EXPECT_EQ(u32_at(bytes, 4), c.file_length - 8);
    EXPECT_EQ(std::memcmp(bytes.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(u32_at(bytes, 16), 16u);
    EXPECT_EQ(u16_at(bytes, 20), 1u);       // integer PCM
    EXPECT_EQ(u16_at(bytes, 22), 2u);       // channels
    EXPECT_EQ(u32_at(bytes, 24), 48000u);   // rate
    EXPECT_EQ(u32_at(bytes, 28), 192000u);  // bytes per second
    EXPECT_EQ(u16_at(bytes, 32), 4u);       // block align
    EXPECT_EQ(u16_at(bytes, 34), 16u);      // bits
    EXPECT_EQ(std::memcmp(bytes.data() + 36, "data", 4), 0);
    EXPECT_EQ(u32_at(bytes, 40), c.data_size);  // nothing after the data
    EXPECT_EQ(cue_duration(c.cue), c.length) << c.name;

    auto decoded = read_wav(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->sample_rate, 48000u);
    // The decoder gives one sample per frame, not one per channel: the 16800 stored values of the
    // start cue come out as 8400.
    EXPECT_EQ(decoded->samples.size(), static_cast<size_t>(c.frames));
    EXPECT_GT(peak(decoded->samples), 0.2f) << c.name << " is audible";
    EXPECT_LT(peak(decoded->samples), 1.0f) << c.name << " does not clip";

    // The build embeds the file beside the code, byte for byte.
    auto file = tavrin_testing::read_file_bytes(std::filesystem::path(TAVRIN_SOURCE_DIR) / "core/audio" /
                                                (c.cue == Cue::Start ? "cue_start.wav" : "cue_end.wav"));
    // The form with both end iterators also compares the lengths, so a longer or missing file
    // fails instead of matching on a prefix.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.begin(), file.end())) << c.name;
  }
}

// The cue plays on its own thread, which lives as long as the sound, and the
// device receives the whole sound in its own format.
TEST(PlayCue, PlaysOnItsOwnThreadAtItsLength) {
  // An empty value leaves the output at the 48000 Hz and two channels expected below; the second
  // entry makes playback convert both rate and channels.
  struct Device {
    std::optional<unsigned> rate;
    std::optional<unsigned> channels;
  } devices[] = {{std::nullopt, std::nullopt}, {44100u, 1u}};
  for (const auto& device : devices) {
    for (const auto& c : cue_cases) {
      auto config = tavrin_testing::AlsaOutputConfig::file_output(device.rate, device.channels);
      auto start = Clock::now();
      play_cue(c.cue);
      auto returned = Clock::now() - start;
      // Back before the sound could have played, which goes on on its thread.
      EXPECT_LT(returned, c.length) << c.name;
      // The thread has to be seen before its end is awaited: a wait for zero threads could
      // otherwise succeed before the new one carries its name.
      ASSERT_TRUE(tavrin_testing::wait_for_threads_named("tavrin-cue", 1, 500ms));
      ASSERT_TRUE(tavrin_testing::wait_for_threads_named("tavrin-cue", 0, 2s));
      auto lived = Clock::now() - start;
      EXPECT_GE(lived, c.length) << c.name;
      EXPECT_LT(lived, c.length + 1s) << c.name;

      // Read only after the playing thread has gone, when nothing more is being written.
      auto written = config->read_output();
      ASSERT_TRUE(written) << c.name;
      int rate = static_cast<int>(device.rate.value_or(48000));
      EXPECT_EQ(written->rate, rate);
      EXPECT_EQ(written->channels, static_cast<int>(device.channels.value_or(2)));
      // The whole sound, plus at most a period of silence to flush converters.
      double expected = std::chrono::duration<double>(c.length).count() * rate;
      // For the start cue at 44100 Hz, 7717.5 frames are expected, so 7715 to 9040 pass: two
      // frames of slack for rounding below, 30 ms of silence above.
      EXPECT_GE(written->frames, static_cast<long long>(expected) - 2) << c.name;
      EXPECT_LE(written->frames, static_cast<long long>(expected + 0.03 * rate)) << c.name;
      EXPECT_GT(peak(written->samples), 0.2f) << c.name;
    }
  }
}

TEST(PlayCue, CallsCloseTogetherPlayOverEachOther) {
  auto config = tavrin_testing::AlsaOutputConfig::file_output();
  play_cue(Cue::End);
  std::this_thread::sleep_for(50ms);
  play_cue(Cue::Start);
  // The end cue lasts 210 ms and the start cue joins it after about 50 ms, so both threads should
  // be alive together well within this 100 ms wait.
  EXPECT_TRUE(tavrin_testing::wait_for_threads_named("tavrin-cue", 2, 100ms));
  EXPECT_TRUE(tavrin_testing::wait_for_threads_named("tavrin-cue", 0, 2s));
}

TEST(PlayCue, WithoutADeviceReturnsAtOnceAndLogsAWarning) {
  auto config = tavrin_testing::AlsaOutputConfig::missing_device();
  for (const auto& c : cue_cases) {
    support::log::Capture capture(spdlog::level::warn);
    auto start = Clock::now();
    play_cue(c.cue);
    // Sooner than the cue would have played, however busy the machine.
    EXPECT_LT(Clock::now() - start, c.length);
    auto deadline = Clock::now() + 1s;
    while (capture.records_for("tavrin_core::audio").empty() && Clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    // The loop above stops at the first record; waiting for the thread to end as well lets a
    // second warning arrive, which the count of one would then catch.
    ASSERT_TRUE(tavrin_testing::wait_for_threads_named("tavrin-cue", 0, 1s));
    auto records = capture.records_for("tavrin_core::audio");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, spdlog::level::warn);
    EXPECT_EQ(records[0].message,
              std::string("could not play the ") + c.name + " cue: default: No such file or directory");
  }
}

// Conversion to the device's format when the device settles on another.
// Playback may be the first to touch ALSA in a process: opening the system's
// "jack" PCM with no JACK server fails with an error and leaves standard
// error alone (JACK's client library reports to the debug log).
TEST(OutputStream, AFailedOpenOfTheJackPcmWritesNothingToStandardError) {
  void* jack = dlopen("libjack.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (jack == nullptr) GTEST_SKIP() << "JACK's client library is not installed";
  dlclose(jack);
  tavrin_testing::TempDir dir;
  tavrin_testing::ScopedEnv home("HOME", dir.path().c_str());
  tavrin_testing::AlsaConfig alsa("", tavrin_testing::AlsaConfig::Placement::OnTopOfSystem);

  // Standard error is redirected only around the open and restored before any check, so the file
  // holds what the open wrote and nothing from the test.
  tavrin_testing::StandardErrorToFile standard_error(dir / "stderr.txt");
  auto opened = OutputStream::open("jack", OutputFormat{});
  const std::string written = standard_error.restore();
  if (opened) GTEST_SKIP() << "a JACK server runs here";
  EXPECT_FALSE(opened.error().empty());
  EXPECT_EQ(written, "");
}

TEST(FormatConverter, MapsChannelsAndRates) {
  class Fixed final : public SampleSource {
   public:
    Fixed(unsigned channels, unsigned rate, std::vector<float> samples)
        : channels_(channels), rate_(rate), samples_(std::move(samples)) {}
    unsigned channels() const override { return channels_; }
    unsigned sample_rate() const override { return rate_; }
    // Hands out interleaved samples one at a time, and keeps answering with nullopt once they are
    // used up.
    std::optional<float> next() override {
      if (at_ >= samples_.size()) return std::nullopt;
      return samples_[at_++];
    }

   private:
    unsigned channels_, rate_;
    std::vector<float> samples_;
    size_t at_ = 0;
  };
  // Expected results follow simple rules: stereo to mono averages, so 0.2 and 0.4 give 0.3; extra
  // output channels are silent and extra input channels are dropped. Doubling the rate puts
  // midpoints between neighbours and holds the last sample, so 0, 1, 2 becomes 0, 0.5, 1, 1.5, 2,
  // 2.
  struct Case {
    const char* name;
    OutputFormat from;
    std::vector<float> in;
    OutputFormat to;
    std::vector<float> out;
  } cases[] = {
      {"mono to stereo", {1, 8000}, {0.1f, 0.2f}, {2, 8000}, {0.1f, 0.1f, 0.2f, 0.2f}},
      {"stereo to mono", {2, 8000}, {0.2f, 0.4f, -1.f, 0.f}, {1, 8000}, {0.3f, -0.5f}},
      {"stereo to six", {2, 8000}, {0.2f, 0.4f}, {6, 8000}, {0.2f, 0.4f, 0, 0, 0, 0}},
      {"six to stereo", {6, 8000}, {1, 2, 3, 4, 5, 6}, {2, 8000}, {1, 2}},
      {"half the rate", {1, 48000}, {0, 1, 2, 3, 4, 5}, {1, 24000}, {0, 2, 4}},
      {"twice the rate", {1, 24000}, {0, 1, 2}, {1, 48000}, {0, 0.5f, 1, 1.5f, 2, 2}},
      {"partial last frame dropped", {2, 8000}, {1, 2, 3}, {2, 8000}, {1, 2}},
      {"empty", {1, 8000}, {}, {2, 16000}, {}},
  };
  for (const auto& c : cases) {
    FormatConverter converter(std::make_unique<Fixed>(c.from.channels, c.from.rate, c.in), c.to);
    EXPECT_EQ(converter.channels(), c.to.channels);
    EXPECT_EQ(converter.sample_rate(), c.to.rate);
    // The loop below tests whether a value is present, not the value itself, so a sample of 0 does
    // not end it.
    std::vector<float> out;
    while (auto s = converter.next()) out.push_back(*s);
    ASSERT_EQ(out.size(), c.out.size()) << c.name;
    for (size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.out[i]) << c.name << " at " << i;
  }
}

}  // namespace
}  // namespace tavrin_core::audio
