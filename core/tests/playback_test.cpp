/*
 * Checks playback at two levels: a sample source stepped by hand, and a player that runs against
 * the ALSA library. The player tests make a tone with sox, open it, and poll the player's time and
 * playing state while the output runs. Where a test sets up an output configuration, it does so
 * before opening the player, because play() is what opens the device. Tests that measure the
 * written sound call pause() first, which closes the output, and then read the file back.
 */
#include "core/playback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include "core/audio/wav.h"
#include "core/support/process.h"
#include "testing/alsa_output.h"
#include "testing/temp_dir.h"
#include "testing/threads.h"

namespace tavrin_core::playback {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The source the output pulls from, driven sample by sample.
TEST(TransportSource, HandsOutSamplesRewindsAtTheEndAndNeverEnds) {
  auto transport = std::make_shared<Transport>(std::vector<float>{0.1f, 0.2f, 0.3f}, 24000);
  TransportSource source(transport);
  EXPECT_EQ(source.channels(), 1u);
  EXPECT_EQ(source.sample_rate(), 24000u);

  // The rows share one transport, so each starts from the state the row before left and their
  // order matters. A row runs act, then pulls one sample: with playing set at position 0, next()
  // gives 0.1 and leaves position 1.
  struct Step {
    const char* what;
    std::function<void()> act;
    float sample;
    size_t position;
    bool playing;
  } steps[] = {
      {"silent while not playing", [] {}, 0.0f, 0, false},
      {"first sample", [&] { transport->playing = true; }, 0.1f, 1, true},
      {"second", [] {}, 0.2f, 2, true},
      {"third", [] {}, 0.3f, 3, true},
      {"past the end: rewind and stop", [] {}, 0.0f, 0, false},
      {"silence after the end", [] {}, 0.0f, 0, false},
      {"again from the start", [&] { transport->playing = true; }, 0.1f, 1, true},
      {"a seek beyond the end finishes at the next sample", [&] { transport->position = 7; }, 0.0f, 0, false},
  };
  for (const auto& step : steps) {
    step.act();
    auto sample = source.next();
    // Tests that a value is present, not that it is non-zero: silence must arrive as 0.0, since an
    // empty result would mean the source has ended.
    ASSERT_TRUE(sample) << step.what;
    EXPECT_EQ(*sample, step.sample) << step.what;
    EXPECT_EQ(transport->position.load(), step.position) << step.what;
    EXPECT_EQ(transport->playing.load(), step.playing) << step.what;
  }
}

// Real recordings made with sox, played through the real ALSA library into
// a file device.
class Playback : public ::testing::Test {
 protected:
  // A tone of `seconds` at `rate` with `channels`, as a 16-bit WAV file.
  std::filesystem::path tone(const std::string& name, int rate, int channels, double seconds, int hz = 440) {
    auto path = dir_ / name;
    // -D turns dither off and -n means no input file. The volume of 0.5 keeps the peaks well above
    // the thresholds in heard().
    auto made =
        support::run_process({"sox", "-D", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels),
                              "-b", "16", "-e", "signed-integer", path.string(), "synth",
                              std::to_string(seconds), "sine", std::to_string(hz), "vol", "0.5"},
                             {.env = {}, .timeout = 10s});
    // An ASSERT cannot be used in a function that returns a value, so a failure is only recorded
    // here and the path is returned anyway.
    EXPECT_TRUE(made && made->success()) << "sox could not make " << name;
    return path;
  }

  // An opener that counts how often the real device is opened.
  audio::OutputOpener counting_opener() {
    // Captures the fixture, so a player holding this opener must not outlive the test.
    return [this](audio::OutputFormat format) {
      ++opens_;
      return audio::open_default_output(format);
    };
  }

  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (!done()) {
      // Reached only after a failed check, so the condition is tried at least once however short
      // the timeout is.
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Frames from the first to the last sample above a threshold, and the
  // tone's frequency from its periods (with hysteresis, so a converter's
  // small glitches near zero are not counted).
  struct Heard {
    long long frames = 0;
    double hz = 0;
  };
  static Heard heard(const tavrin_testing::WavFileInfo& out) {
    long long first = -1, last = -1, periods = 0;
    bool below = false;
    for (long long f = 0; f < out.frames; ++f) {
      // Samples are interleaved; this picks the first channel of frame f.
      float s = out.samples[static_cast<size_t>(f * out.channels)];
      if (std::fabs(s) > 0.05f) {
        if (first < 0) first = f;
        last = f;
      }
      if (s < -0.2f) below = true;
      // A period counts on a rise above 0.2 that follows a dip below -0.2. The run 0.25, 0.1, 0.25
      // adds nothing, because no dip lies between.
      if (below && s > 0.2f) {
        ++periods;
        below = false;
      }
    }
    // Silence must leave here: with both marks at -1 the length below would come out as 1 frame.
    if (first < 0) return {};
    long long frames = last - first + 1;
    // Periods divided by seconds: 499 periods in 22050 frames at 44100 are 499 / 0.5 = 998 Hz.
    return {frames, periods / (static_cast<double>(frames) / out.rate)};
  }

  tavrin_testing::TempDir dir_;
  int opens_ = 0;
};

TEST_F(Playback, PlaysARecordingToItsEndAndAgainWithoutReopening) {
  auto config = tavrin_testing::AlsaOutputConfig::file_output();
  auto player = AudioPlayer::open(tone("kept.wav", 24000, 1, 0.4), counting_opener());
  ASSERT_TRUE(player) << player.error();
  EXPECT_FALSE(player->is_playing());
  EXPECT_EQ(player->current_time(), 0.0);
  EXPECT_DOUBLE_EQ(player->duration(), 0.4);
  EXPECT_EQ(opens_, 0) << "opening touches no device";

  auto start = Clock::now();
  ASSERT_TRUE(player->play());
  // A second play() while playing must succeed without opening another device.
  ASSERT_TRUE(player->play());
  EXPECT_EQ(opens_, 1);
  EXPECT_TRUE(player->is_playing());
  ASSERT_TRUE(wait_until([&] { return player->current_time() > 0.1; }, 1s));
  ASSERT_TRUE(wait_until([&] { return !player->is_playing(); }, 2s));
  auto took = Clock::now() - start;
  // The tone lasts 0.4 s. The lower bound shows that the file device does not drain the source at
  // once.
  EXPECT_GE(took, 300ms) << "played in real time";
  EXPECT_LT(took, 1200ms);
  EXPECT_EQ(player->current_time(), 0.0);
  EXPECT_EQ(tavrin_testing::threads_named("tavrin-output"), 1) << "the finished stream stays open";

  ASSERT_TRUE(player->play());
  EXPECT_EQ(opens_, 1) << "a finished player plays again on the same stream";
  ASSERT_TRUE(wait_until([&] { return player->current_time() > 0.05; }, 1s));
  player->pause();
  EXPECT_TRUE(tavrin_testing::wait_for_threads_named("tavrin-output", 0, 5s));

  auto written = config->read_output();
  ASSERT_TRUE(written);
  EXPECT_EQ(written->rate, 48000);
  EXPECT_EQ(written->channels, 2);
  auto first = heard(*written);
  // The span runs to the last loud sample and may take in the second play on the same stream, so
  // only a lower bound holds: 19200 - 600 = 18600 frames.
  EXPECT_GT(first.frames, 0.4 * 48000 - 600);  // the first play, at least
}

TEST_F(Playback, PauseClosesTheOutputAndPlayResumesWhereItStopped) {
  auto config = tavrin_testing::AlsaOutputConfig::file_output();
  auto player = AudioPlayer::open(tone("kept.wav", 24000, 1, 1.0), counting_opener());
  ASSERT_TRUE(player);
  ASSERT_TRUE(player->play());
  ASSERT_TRUE(wait_until([&] { return player->current_time() >= 0.3; }, 2s));
  player->pause();
  double kept = player->current_time();
  EXPECT_FALSE(player->is_playing());
  // Joined; the kernel may list the ended thread a moment longer.
  EXPECT_TRUE(tavrin_testing::wait_for_threads_named("tavrin-output", 0, 5s));
  // Time for a stream that was still running to move the position.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(player->current_time(), kept);

  ASSERT_TRUE(player->play());
  // Pausing gave up the device, so resuming opens it a second time.
  EXPECT_EQ(opens_, 2);
  EXPECT_TRUE(player->is_playing());
  ASSERT_TRUE(wait_until([&] { return player->current_time() > kept + 0.05; }, 1s));
  ASSERT_TRUE(wait_until([&] { return !player->is_playing(); }, 2s));
  EXPECT_EQ(player->current_time(), 0.0);
}

TEST_F(Playback, SeeksAreClampedAndRounded) {
  // Never plays, so it needs neither an output configuration nor a counting opener.
  auto player = AudioPlayer::open(tone("kept.wav", 24000, 1, 0.5));
  ASSERT_TRUE(player);
  struct Case {
    double seconds;
    double time;
  } cases[] = {
      {-5.0, 0.0},  {std::numeric_limits<double>::quiet_NaN(), 0.0},
      {0.25, 0.25}, {0.1 + 0.5 / 24000, (2400 + 1) / 24000.0},  // half a sample rounds away from zero
      {99.0, 0.5},  {std::numeric_limits<double>::infinity(), 0.5},
  };
  for (const auto& c : cases) {
    // Positions are whole samples: 99.0 is held to the end, 12000 / 24000 = 0.5, and NaN goes to
    // the start.
    player->set_current_time(c.seconds);
    EXPECT_DOUBLE_EQ(player->current_time(), c.time) << c.seconds;
  }
  EXPECT_FALSE(player->is_playing());
}

TEST_F(Playback, PlayingFromTheEndFinishesAtOnce) {
  auto config = tavrin_testing::AlsaOutputConfig::file_output();
  auto player = AudioPlayer::open(tone("kept.wav", 24000, 1, 0.5));
  ASSERT_TRUE(player);
  player->set_current_time(10.0);
  // The seek was held to the end, so play() succeeds and the first pull past the end rewinds and
  // stops.
  ASSERT_TRUE(player->play());
  ASSERT_TRUE(wait_until([&] { return !player->is_playing(); }, 500ms));
  EXPECT_EQ(player->current_time(), 0.0);
}

// The reader mixes the channels and the source declares the file's rate, so
// the output plays it at its speed and pitch, on a device at another rate.
TEST_F(Playback, AStereoFileAtAnotherRateKeepsItsSpeedAndPitch) {
  auto config = tavrin_testing::AlsaOutputConfig::file_output(44100, 2);
  auto player = AudioPlayer::open(tone("stereo.wav", 48000, 2, 0.5, 1000));
  ASSERT_TRUE(player);
  EXPECT_DOUBLE_EQ(player->duration(), 0.5);
  ASSERT_TRUE(player->play());
  ASSERT_TRUE(wait_until([&] { return player->current_time() > 0; }, 1s));
  ASSERT_TRUE(wait_until([&] { return !player->is_playing(); }, 2s));
  // Playing ends when the source runs out; this leaves the output time to write what it has
  // already pulled.
  std::this_thread::sleep_for(100ms);
  player->pause();
  auto written = config->read_output();
  ASSERT_TRUE(written);
  EXPECT_EQ(written->rate, 44100);
  auto sound = heard(*written);
  // Without rate conversion the 24000 source frames would all be written and sound at 1000 * 44100
  // / 48000 = 918.75 Hz, outside both tolerances.
  EXPECT_NEAR(sound.frames, 0.5 * 44100, 1000);
  EXPECT_NEAR(sound.hz, 1000, 20) << sound.frames << " frames of " << written->frames;
}

TEST_F(Playback, OpenAndPlayFailures) {
  auto missing = dir_ / "missing.wav";
  auto player = AudioPlayer::open(missing);
  ASSERT_FALSE(player);
  EXPECT_EQ(player.error(), audio::read_wav(missing).error());

  // A header that gives a sample rate of zero is refused, not divided by.
  auto zero = tone("zero.wav", 24000, 1, 0.1);
  {
    // Opening for both reading and writing keeps the rest of the file; the inner block closes it
    // before the player reads it.
    std::fstream file(zero, std::ios::in | std::ios::out | std::ios::binary);
    // The sample rate follows 12 bytes of RIFF header, 8 of chunk header, and 2 each for format
    // and channel count.
    file.seekp(24);
    const char rate[4] = {0, 0, 0, 0};
    file.write(rate, 4);
  }
  EXPECT_FALSE(AudioPlayer::open(zero));

  auto config = tavrin_testing::AlsaOutputConfig::missing_device();
  // Opening succeeds without a device, as the failure belongs to play().
  auto no_device = AudioPlayer::open(tone("kept.wav", 24000, 1, 0.2));
  ASSERT_TRUE(no_device);
  auto played = no_device->play();
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error(), "default: No such file or directory");
  EXPECT_FALSE(no_device->is_playing());
  EXPECT_EQ(tavrin_testing::threads_named("tavrin-output"), 0);
}

}  // namespace
}  // namespace tavrin_core::playback
